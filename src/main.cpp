// voxmere-server: the voice-chat server process.
#include "host/console.h"

int main(int argc, char** argv) { return vx::RunConsole(argc, argv); }

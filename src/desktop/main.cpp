// voxmere-desktop: the voice-chat server with a desktop front end.
#include "desktop/desktop_main.h"

int main(int argc, char** argv) { return vx::RunDesktop(argc, argv); }

// The command line: path switches, the version and help texts, and switch
// tests. Called on the main thread during start-up.
#pragma once

#include <string>
#include <vector>

namespace vx {

enum class TCommandLineAction {
  Run,          // go on with start-up
  ShowVersion,  // print VersionBoxText() and end the process
  ShowHelp,     // print HelpBoxText() and end the process
};

// Reads CommandLineArgs (the program name first, then the arguments): each
// argument is upper-cased and tested against -INI=, -DB=, -LOG=, -PID=, -SQL=,
// -BADNAMES=, -HTTPDOCS=, -TCPQUERYDOCS=, the version and the help switches,
// in that order; the first that matches handles it, anything else is ignored.
// Path values are taken from the argument as given (only -HTTPDOCS= and
// -TCPQUERYDOCS= are trimmed) and overwrite the process-wide paths. A version
// or help switch stops the scan and is returned; the caller prints the text.
TCommandLineAction ParseCommandLine();

// "Version Voxmere v2.0.22.3 Linux".
std::string VersionBoxText();
// The version line and the switch list, every line ended by LF CR.
std::string HelpBoxText();

// True when one of CommandLineArgs, the program name included, equals text
// without regard to case.
bool HasSwitch(const std::string& text);

// Directory of the program file (via /proc/self/exe), without a trailing '/'.
// Falls back to the current directory when it cannot be found.
std::string GetApplicationDir();

}  // namespace vx

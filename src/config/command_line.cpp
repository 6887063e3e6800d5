/*
 * Turns the process's arguments into path settings and a start-up action, and builds the version
 * and help texts. ParseCommandLine and HasSwitch both read CommandLineArgs, so it must be filled
 * before either is called. Parsed paths go straight into process-wide strings, and VersionBoxText
 * reads PlatformName at call time, so that must be set first too.
 */
#include "config/command_line.h"

#include <unistd.h>

#include <climits>
#include <filesystem>

#include "config/process_state.h"
#include "platform/text_utils.h"

namespace vx {

TCommandLineAction ParseCommandLine() {
  struct PathSwitch {
    const char* text;
    std::string* target;
    bool trim;
  };
  // Prefixes must be upper case, since they are compared with the upper-cased argument.
  const PathSwitch switches[] = {
      {"-INI=", &IniPath, false},         {"-DB=", &DatabasePath, false},
      {"-LOG=", &LogPath, false},         {"-PID=", &PidPath, false},
      {"-SQL=", &SqlDir, false},          {"-BADNAMES=", &BadNamesPath, false},
      {"-HTTPDOCS=", &HttpDocsDir, true}, {"-TCPQUERYDOCS=", &TcpQueryDocsDir, true},
  };
  for (size_t i = 1; i < CommandLineArgs.size(); ++i) {
    const std::string& arg = CommandLineArgs[i];
    const std::string up = UpperCase(arg);
    bool handled = false;
    for (auto& s : switches) {
      if (up.starts_with(s.text)) {
        // The value is cut from arg, not up, to keep its case: "-db=/d/X" loses four characters
        // and gives "/d/X". Nothing after the equals sign stores an empty path.
        std::string value = arg.substr(std::char_traits<char>::length(s.text));
        *s.target = s.trim ? Trim(value) : value;
        handled = true;
        break;
      }
    }
    // Path switches win over the short prefixes below; otherwise "-httpdocs=web" would match "-H"
    // and show help.
    if (handled) continue;
    if (up.starts_with("-VER") || up.starts_with("--VER")) return TCommandLineAction::ShowVersion;
    for (const char* h : {"-?", "--?", "-H", "--H", "/?", "/H"})
      if (up.starts_with(h)) return TCommandLineAction::ShowHelp;
  }
  // Statement file names are appended to SqlDir unchanged; a directory given
  // without its trailing separator would otherwise name files beside it.
  if (!SqlDir.empty() && SqlDir.back() != '/') SqlDir += '/';
  return TCommandLineAction::Run;
}

std::string VersionBoxText() { return "Version Voxmere v" + VersionText() + " " + PlatformName; }

std::string HelpBoxText() {
  std::string text = VersionBoxText() + "\n\r";
  for (const char* line : {"Command parameters:", " -db=<path>", " -ini=<path>", " -sql=<path>", " -log=<path>",
                           " -pid=<path>", " -badnames=<filename>", " -httpdocs=<path>", " -tcpquerydocs=<path>"}) {
    text += line;
    text += "\n\r";
  }
  return text;
}

bool HasSwitch(const std::string& text) {
  for (auto& arg : CommandLineArgs)
    if (SameText(arg, text)) return true;
  return false;
}

std::string GetApplicationDir() {
  std::string dir;
  char buf[PATH_MAX];
  // readlink writes no terminating zero, so n gives the length; -1 on failure leaves dir empty for
  // the fallback.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n > 0) dir = std::filesystem::path(std::string(buf, size_t(n))).parent_path().string();
  if (dir.empty() || dir.starts_with("./")) {
    std::error_code ec;
    dir = std::filesystem::current_path(ec).string();
  }
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

}  // namespace vx

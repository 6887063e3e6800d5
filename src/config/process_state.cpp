/*
 * Holds the process-wide paths, the version text and the bad-names list as plain globals without a
 * lock of their own. FillDefaultPaths fills only paths that are still empty, so it belongs after
 * any step that sets them explicitly. It also has to come before LoadBadNames, which reads, and
 * may create, the file at BadNamesPath.
 */
#include "config/process_state.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/text_utils.h"

namespace vx {

std::vector<std::string> CommandLineArgs;

std::string IniPath;
std::string DatabasePath;
std::string LogPath;
std::string PidPath;
std::string SqlDir;
std::string BadNamesPath;
std::string HttpDocsDir;
std::string TcpQueryDocsDir;

std::string PlatformName;
TDateTime ServerStartTime = 0;
bool UseDBExpress = false;

std::vector<std::string> BadNames;

std::string FirstRunAdminPassword;
std::string FirstRunSuperAdminPassword;
std::string FirstRunPasswordsShownIn = "on the console";

std::string VersionText() {
  return std::to_string(kVersionMajor) + "." + std::to_string(kVersionMinor) + "." + std::to_string(kVersionRelease) +
         "." + std::to_string(kVersionBuild);
}

std::string VersionWithPlatform() { return VersionText() + " " + PlatformName; }

void ClearPaths() {
  for (std::string* p :
       {&IniPath, &DatabasePath, &LogPath, &PidPath, &SqlDir, &BadNamesPath, &HttpDocsDir, &TcpQueryDocsDir})
    p->clear();
}

namespace {
// A data directory beside the program, or else the installed one in ../share/voxmere/.
std::string DataDir(const std::string& appDir, const std::string& name) {
  namespace fs = std::filesystem;
  const std::string beside = appDir + "/" + name;
  // The error_code overload makes a missing or unreadable directory count as false instead of
  // throwing.
  std::error_code ec;
  if (fs::is_directory(beside, ec)) return beside;
  // For appDir "/opt/vx/bin" and name "httpdocs" this gives "/opt/vx/share/voxmere/httpdocs"; the
  // ".." is resolved in the text alone, without touching the disk.
  const fs::path installed = (fs::path(appDir) / ".." / "share" / "voxmere" / name).lexically_normal();
  return fs::is_directory(installed, ec) ? installed.string() : beside;
}
}  // namespace

// PidPath gets no default here and stays empty unless it was set before.
void FillDefaultPaths(const std::string& appDir) {
  const std::string a = appDir + "/";
  if (DatabasePath.empty()) DatabasePath = a + "server.dbs";
  if (IniPath.empty()) IniPath = a + "server.ini";
  if (HttpDocsDir.empty()) HttpDocsDir = DataDir(appDir, "httpdocs");
  if (TcpQueryDocsDir.empty()) TcpQueryDocsDir = DataDir(appDir, "tcpquerydocs");
  if (LogPath.empty()) LogPath = a + "server.log";
  if (SqlDir.empty()) SqlDir = DataDir(appDir, "sqlite_sql") + "/";
  if (BadNamesPath.empty()) BadNamesPath = a + "bad_names.txt";
}

void LoadBadNames() {
  BadNames.clear();
  {
    std::ifstream in(BadNamesPath, std::ios::binary);
    if (in) {
      std::stringstream ss;
      ss << in.rdbuf();
      if (!in.bad()) BadNames = SplitLines(ss.str());
    }
  }
  // With no names read, the file is rewritten with the single default entry. If that write fails,
  // the list in memory still holds it.
  if (BadNames.empty()) {
    BadNames.push_back("server");
    std::ofstream out(BadNamesPath, std::ios::binary | std::ios::trunc);
    if (out) out << "server\n";
    return;
  }
  // "server" must be in the list in some letter case. When the file lacks it, it is added in
  // memory only and the file stays as it was.
  for (auto& n : BadNames)
    if (SameText(n, "server")) return;
  BadNames.push_back("server");
}

}  // namespace vx

#include "host/server_startup.h"

#include <chrono>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <thread>

#include "config/command_line.h"
#include "config/platform_name.h"
#include "config/process_state.h"
#include "config/settings.h"
#include "host/cluster_host.h"
#include "host/cluster_host.h"
#include "host/database_transfer.h"
#include "host/startup_steps.h"
#include "host/superadmin_password.h"
#include "platform/date_time.h"
#include "platform/ini_file.h"
#include "platform/log_file.h"

namespace vx {

namespace {

// -version and -help print their box and end the process; nothing when the server is to run.
std::optional<TStartResult> ShowInformationBox() {
  switch (ParseCommandLine()) {
    case TCommandLineAction::ShowVersion:
      std::fputs((VersionBoxText() + "\n").c_str(), stdout);
      std::fflush(stdout);
      return TStartResult::Ended;
    case TCommandLineAction::ShowHelp:
      std::fputs(HelpBoxText().c_str(), stdout);
      std::fflush(stdout);
      return TStartResult::Ended;
    case TCommandLineAction::Run:
      break;
  }
  return std::nullopt;
}

void OpenLog() {
  if (!LogFile) LogFile = CreateLogFile(IniPath, LogPath);
  Log(lmtALL, lmdInfo, "server", "Server init initialized");
  Log(lmtALL, lmdInfo, "server", "Server version: " + VersionWithPlatform());
}

bool ConfigurationReadable() {
  std::lock_guard guard(IniWriteLock());
  TIniFile ini(IniPath);
  if (ini.Loaded()) return true;
  LogFmt(lmtERROR, lmdAll, "SERVER", "Start_Server: unable to open server config file: %1 ", {IniPath});
  return false;
}

// The switches that work on the open database and end the process: -superadmin-password sets that
// account's password, -export-db / -import-db copy the data between the backends. Nothing when neither
// was given.
std::optional<TStartResult> RunDatabaseSwitches() {
  switch (RunSuperAdminPasswordSwitch()) {
    case TSuperAdminSwitchResult::Absent:
      break;
    case TSuperAdminSwitchResult::Done:
      ReleaseAfterFailedStart();
      return TStartResult::Ended;
    case TSuperAdminSwitchResult::Failed:
      return TStartResult::Failed;
  }
  switch (RunDatabaseTransferSwitch()) {
    case TDatabaseTransferResult::Absent:
      break;
    case TDatabaseTransferResult::Done:
      ReleaseAfterFailedStart();
      return TStartResult::Ended;
    case TDatabaseTransferResult::Failed:
      return TStartResult::Failed;
  }
  return std::nullopt;
}

// The settings, read afresh (opening the storage may have written to the file) and written back whole.
bool ReadConfiguration() {
  std::lock_guard guard(IniWriteLock());
  TIniFile ini(IniPath);
  try {
    if (!ini.Loaded()) throw std::runtime_error("unreadable");
    ReadSettings(ini);
  } catch (const std::exception&) {
    Log(lmtERROR, lmdAll, "SERVER", "Start_Server: error in config file");
    return false;
  }
  SaveBasicSettings(&ini);
  return true;
}

// The web administration ("HTTPServer Enabled" reads false when it did not start), the query port and the
// server-list posts.
void StartAdministration() {
  TSettings s = GetSettings();
  if (s.MainConfig.HTTPServerEnabled && s.MainConfig.HTTPServerPort > 0) {
    if (!StartWebInterface(s.MainConfig.HTTPServerPort, HttpDocsDir))
      ChangeSettings([](TSettings& r) { r.MainConfig.HTTPServerEnabled = false; });
  }
  if (s.MainConfig.TCPQueryPort > 0) StartTCPQuery(s.MainConfig.TCPQueryPort);
  StartWebPost();
}

}  // namespace

TStartResult Start_Server() {
  // The random source is the kernel's, so there is nothing to seed.
  FirstRunAdminPassword.clear();
  FirstRunSuperAdminPassword.clear();
  ServerStartTime = Now();
  BuildPlatformName();
  ClearPaths();
  if (std::optional<TStartResult> ended = ShowInformationBox()) return *ended;
  FillDefaultPaths(GetApplicationDir());
  OpenLog();
  // The administration servers and the storage start out absent (startup_steps).
  UseDBExpress = false;
  ResetSettings();
  LoadBadNames();
  if (!ConfigurationReadable()) return TStartResult::Failed;
  if (OpenStorage() == TStorageStepResult::Failed) return TStartResult::Failed;
  if (std::optional<TStartResult> ended = RunDatabaseSwitches()) return *ended;
  if (!ReadConfiguration()) return TStartResult::Failed;
  switch (StartCluster()) {
    case TClusterStart::NotEnabled:
      if (!StartVirtualServers()) return TStartResult::Failed;
      break;
    case TClusterStart::Failed:
      return TStartResult::Failed;
    case TClusterStart::Started:
      break;
  }
  StartAdministration();
  // Every step above opened and flushed the configuration file on its own.
  Log(lmtALL, lmdInfo, "server", "Server init finished");
  return TStartResult::Started;
}

void Stop_Server() {
  Log(lmtALL, lmdInfo, "server", "Server shutdown initialized");
  LeaveCluster();  // the other hosts take this host's servers at once
  StopVirtualServers();
  StopWebInterface();
  StopWebPost();
  StopTCPQuery();
  CloseStorage();
  BadNames.clear();
  // Gives connections that were told about the shutdown a moment to read it.
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  Log(lmtALL, lmdInfo, "server", "Server shutdown finished");
  LogFile.reset();
}

void ReleaseAfterFailedStart() {
  CloseStorage();
  BadNames.clear();
  LogFile.reset();
}

}  // namespace vx

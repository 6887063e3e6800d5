#include "host/server_startup.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "config/command_line.h"
#include "config/platform_name.h"
#include "config/process_state.h"
#include "config/settings.h"
#include "host/database_transfer.h"
#include "host/startup_steps.h"
#include "host/superadmin_password.h"
#include "platform/date_time.h"
#include "platform/ini_file.h"
#include "platform/log_file.h"

namespace vx {

TStartResult Start_Server() {
  // 1. The random source is the kernel's, so there is nothing to seed.
  FirstRunAdminPassword.clear();
  FirstRunSuperAdminPassword.clear();
  ServerStartTime = Now();
  BuildPlatformName();
  ClearPaths();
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

  // 2.
  FillDefaultPaths(GetApplicationDir());

  // 3.
  if (!LogFile) LogFile = CreateLogFile(IniPath, LogPath);

  // 4.
  Log(lmtALL, lmdInfo, "server", "Server init initialized");
  Log(lmtALL, lmdInfo, "server", "Server version: " + VersionWithPlatform());

  // 5. The administration servers and the storage start out absent (startup_steps).
  UseDBExpress = false;
  ResetSettings();

  // 6.
  LoadBadNames();

  // 7.
  {
    std::lock_guard guard(IniWriteLock());
    TIniFile ini(IniPath);
    if (!ini.Loaded()) {
      LogFmt(lmtERROR, lmdAll, "SERVER", "Start_Server: unable to open server config file: %1 ", {IniPath});
      return TStartResult::Failed;
    }
  }

  // 8. and 9.
  switch (OpenStorage()) {
    case TStorageStepResult::Failed:
      return TStartResult::Failed;
    case TStorageStepResult::Opened:
      break;
  }
  // -superadmin-password sets that account's password in the open database and ends the process.
  switch (RunSuperAdminPasswordSwitch()) {
    case TSuperAdminSwitchResult::Absent:
      break;
    case TSuperAdminSwitchResult::Done:
      ReleaseAfterFailedStart();
      return TStartResult::Ended;
    case TSuperAdminSwitchResult::Failed:
      return TStartResult::Failed;
  }
  // -export-db / -import-db copy the data between the backends and end the process.
  switch (RunDatabaseTransferSwitch()) {
    case TDatabaseTransferResult::Absent:
      break;
    case TDatabaseTransferResult::Done:
      ReleaseAfterFailedStart();
      return TStartResult::Ended;
    case TDatabaseTransferResult::Failed:
      return TStartResult::Failed;
  }

  // 10. and 11. The file is read afresh: the storage step may have written to it.
  {
    std::lock_guard guard(IniWriteLock());
    TIniFile ini(IniPath);
    try {
      if (!ini.Loaded()) throw std::runtime_error("unreadable");
      ReadSettings(ini);
    } catch (const std::exception&) {
      Log(lmtERROR, lmdAll, "SERVER", "Start_Server: error in config file");
      return TStartResult::Failed;
    }
    SaveBasicSettings(&ini);
  }

  // 12. and 13.
  if (!StartVirtualServers()) return TStartResult::Failed;

  // 14.
  TSettings s = GetSettings();
  if (s.MainConfig.HTTPServerEnabled && s.MainConfig.HTTPServerPort > 0) {
    if (!StartWebInterface(s.MainConfig.HTTPServerPort, HttpDocsDir))
      ChangeSettings([](TSettings& r) { r.MainConfig.HTTPServerEnabled = false; });
  }

  // 15.
  if (s.MainConfig.TCPQueryPort > 0) StartTCPQuery(s.MainConfig.TCPQueryPort);

  // 16.
  StartWebPost();

  // 17. Every step above opened and flushed the configuration file on its own.
  Log(lmtALL, lmdInfo, "server", "Server init finished");
  return TStartResult::Started;
}

void Stop_Server() {
  Log(lmtALL, lmdInfo, "server", "Server shutdown initialized");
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

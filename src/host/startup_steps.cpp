#include "host/startup_steps.h"

#include "host/process_state.h"
#include "platform/log_file.h"
#include "storage/storage.h"
#include "storage/storage_setup.h"

namespace vx {

namespace {
void LogMissing(const std::string& what) {
  Log(lmtWARNING, lmdImportant, "SERVER", "Start_Server: " + what + " is not part of this build");
}
}  // namespace

TStorageStepResult OpenStorage() {
  try {
    Storage = SetupStorage(IniPath, DatabasePath, SqlDir, UseDBExpress);
  } catch (const std::exception&) {
    Storage.reset();
    Log(lmtERROR, lmdAll, "SERVER", "Start_Server: unable to open database");
  }
  return Storage ? TStorageStepResult::Opened : TStorageStepResult::Failed;
}

void CloseStorage() { Storage.reset(); }

void StartVirtualServers() { LogMissing("virtual server hosting"); }

void FirstRun() { LogMissing("the first-run set-up"); }

void StopVirtualServers() {}

bool StartWebInterface(int, const std::string&) {
  LogMissing("the web administration");
  return false;
}

void StopWebInterface() {}

void StartTCPQuery(int) { LogMissing("the TCP query server"); }

void StopTCPQuery() {}

void StartWebPost() { LogMissing("the server list announcement"); }

void StopWebPost() {}

}  // namespace vx

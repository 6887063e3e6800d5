#include "host/startup_steps.h"

#include "platform/log_file.h"

namespace vx {

namespace {
void LogMissing(const std::string& what) {
  Log(lmtWARNING, lmdImportant, "SERVER", "Start_Server: " + what + " is not part of this build");
}
}  // namespace

TStorageStepResult OpenStorage() {
  LogMissing("the database storage");
  return TStorageStepResult::Unavailable;
}

void CloseStorage() {}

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

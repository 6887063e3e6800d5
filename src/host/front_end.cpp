#include "host/front_end.h"

#include "config/process_state.h"
#include "config/settings.h"
#include "host/pid_file.h"
#include "host/server_startup.h"
#include "platform/log_file.h"
#include "serverlist/web_check.h"

namespace vx {

sigset_t BlockFrontEndSignals() {
  signal(SIGPIPE, SIG_IGN);
  sigset_t handled;
  sigemptyset(&handled);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGUSR1}) sigaddset(&handled, sig);
  pthread_sigmask(SIG_BLOCK, &handled, nullptr);
  return handled;
}

void ReopenLogFile() {
  if (!LogFile) return;
  LogFile->Reopen();
  Log(lmtALL, lmdInfo, "server", "Log file reopened");
}

std::optional<int> ExitUnlessStarted(TStartResult result) {
  switch (result) {
    case TStartResult::Started:
      return std::nullopt;
    case TStartResult::Ended:
      return 0;
    case TStartResult::Failed:
      break;
  }
  Log(lmtERROR, lmdAll, "GENERAL", "critical error, shutdown initiated");
  ReleaseAfterFailedStart();
  return 1;
}

bool WritePidPathFile() {
  if (PidPath.empty()) return false;
  if (WritePidFile(PidPath)) return true;
  LogFmt(lmtERROR, lmdAll, "SERVER", "unable to write pid file: %1", {PidPath});
  return false;
}

std::string AdministrationURL() {
  const TSettings s = GetSettings();
  if (!s.MainConfig.HTTPServerEnabled || s.MainConfig.HTTPServerPort <= 0) return "";
  const bool tls = !s.MainConfig.HTTPServerCertFile.empty() && !s.MainConfig.HTTPServerKeyFile.empty();
  return std::string(tls ? "https" : "http") + "://localhost:" + std::to_string(s.MainConfig.HTTPServerPort) +
         "/slogin.html";
}

TAddressCheck::TAddressCheck() = default;
TAddressCheck::~TAddressCheck() { Stop(); }

void TAddressCheck::Stop() { check_.reset(); }

TAddressCheck::TStart TAddressCheck::Start(TOnResult onResult) {
  // A check that has reported is only ending its thread: it is joined, not waited for.
  if (check_ && !check_->Finished() && !reported_) return TStart::Running;
  check_.reset();
  reported_ = false;
  const TSettings s = GetSettings();
  if (!s.MainConfig.ExternalIPDectection) return TStart::Off;
  if (s.MainConfig.ExternalIPCheckURL.empty()) {
    Log(lmtALL, lmdInfo, "frmMain", "external ip check is off: [Main Config] ExternalIPCheckURL is empty");
    return TStart::Off;
  }
  auto fail = [this, onResult] {
    Log(lmtERROR, lmdAll, "frmMain", "unable to detect external ip");
    reported_ = true;
    onResult(std::nullopt);
  };
  check_ = std::make_unique<TWebCheck>(
      true, s.MainConfig.ExternalIPCheckURL,
      [this, onResult, fail](const std::vector<std::string>& lines) {
        std::optional<std::string> external = ExternalAddress(lines);
        if (!external) return fail();
        Log(lmtALL, lmdInfo, "frmMain", "External IP: " + *external);
        reported_ = true;
        onResult(external);
      },
      fail);
  check_->Start();
  return TStart::Started;
}

}  // namespace vx

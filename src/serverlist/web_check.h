// TWebCheck: asks the external-address page for the address the outside world
// sees. The page answers with name=value lines separated by "<br>"; the line
// named "IP" carries the caller's address.
//
// Ownership and threads: the owner creates a check, starts it and keeps it
// until it has finished (or stops it); the callbacks run on the check's own
// thread, once, and must not destroy the check. Stop (or the destructor) cuts
// a running request short and joins the thread.
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/thread.h"
#include "serverlist/http_client.h"

namespace vx {

// The page's lines: every "<br>" (any letter case) and every line break ends a line.
std::vector<std::string> SplitPageLines(std::string_view page);
// The value of the line named "IP" (name in any case), trimmed, when it is an
// IPv4 or IPv6 address; the page is outside input, so nothing else is taken.
std::optional<std::string> ExternalAddress(const std::vector<std::string>& lines);

class TWebCheck {
 public:
  using TOnDone = std::function<void(const std::vector<std::string>& lines)>;
  using TOnFail = std::function<void()>;

  // enabled false: OnDone with no lines and no request.
  TWebCheck(bool enabled, std::string url, TOnDone onDone, TOnFail onFail);
  ~TWebCheck();  // Stop
  TWebCheck(const TWebCheck&) = delete;
  TWebCheck& operator=(const TWebCheck&) = delete;

  void Start();
  void Stop();
  bool Finished() const { return finished_; }

 private:
  void Execute();

  const bool enabled_;
  const std::string url_;
  TOnDone onDone_;
  TOnFail onFail_;
  THTTPClient http_;
  std::atomic<bool> finished_{false};
  TThread thread_;  // last: joined before the members above go
};

}  // namespace vx

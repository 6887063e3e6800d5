#include "serverlist/web_check.h"

#include <arpa/inet.h>

#include "platform/text_utils.h"

namespace vx {

std::vector<std::string> SplitPageLines(std::string_view page) {
  std::string text;
  text.reserve(page.size());
  for (size_t i = 0; i < page.size();) {
    if (page.size() - i >= 4 && SameText(page.substr(i, 4), "<br>")) {
      text += '\n';
      i += 4;
    } else {
      text += page[i++];
    }
  }
  return SplitLines(text);
}

std::optional<std::string> ExternalAddress(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos || !SameText(Trim(line.substr(0, eq)), "IP")) continue;
    const std::string value = Trim(line.substr(eq + 1));
    unsigned char buffer[sizeof(in6_addr)];
    // inet_pton stops at a NUL, which would let whatever follows it through.
    if (value.size() <= INET6_ADDRSTRLEN && value.find('\0') == std::string::npos &&
        (inet_pton(AF_INET, value.c_str(), buffer) == 1 || inet_pton(AF_INET6, value.c_str(), buffer) == 1))
      return value;
    return std::nullopt;
  }
  return std::nullopt;
}

namespace {
THTTPOptions CheckOptions() {
  THTTPOptions options;
  options.TimeoutMs = 5000;
  return options;
}
}  // namespace

TWebCheck::TWebCheck(bool enabled, std::string url, TOnDone onDone, TOnFail onFail)
    : enabled_(enabled),
      url_(std::move(url)),
      onDone_(std::move(onDone)),
      onFail_(std::move(onFail)),
      http_(CheckOptions()),
      thread_([this](TThread&) { Execute(); }) {}

TWebCheck::~TWebCheck() { Stop(); }

void TWebCheck::Start() { thread_.Resume(); }

void TWebCheck::Stop() {
  thread_.Terminate();
  http_.Abort();
  thread_.WaitFor();
}

void TWebCheck::Execute() {
  std::vector<std::string> lines;
  bool ok = true;
  if (enabled_) {
    try {
      lines = SplitPageLines(http_.Get(url_));
    } catch (const std::exception&) {
      ok = false;
    }
  }
  // A check stopped midway reports nothing.
  if (!thread_.Terminated()) {
    if (ok && onDone_) onDone_(lines);
    if (!ok && onFail_) onFail_();
  }
  finished_ = true;
}

}  // namespace vx

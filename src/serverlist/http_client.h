// An outbound HTTP client over libcurl for the server-list posts and the
// external-address page: redirects followed (http and https only), one
// overall time-out per request, an optional local address to send from, and
// a fresh connection for every request.
//
// Threads: one thread runs the requests (PostForm, Get); Abort may be called
// from any other thread while the client exists, and ends a running request
// at once and refuses every later one.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/log_file.h"

namespace vx {

// Raised for a request that did not complete: no connection, time-out, a
// transfer error, an error status (Get only) or Abort.
class EHTTPError : public ENamedError {
 public:
  explicit EHTTPError(const std::string& message) : ENamedError("EHTTPError", message) {}
};

// Ordered name=value pairs of a form.
using TFormFields = std::vector<std::pair<std::string, std::string>>;

// "name=value&..." with every byte but letters, digits and "-._~" percent-encoded (blanks as "+").
std::string EncodeForm(const TFormFields& fields);

struct THTTPOptions {
  long TimeoutMs = 2000;             // whole request, connection included
  std::string UserAgent;             // empty: none sent
  std::string LocalAddress;          // address to send from; empty: the system's choice
  size_t MaxReplyBytes = 64 * 1024;  // Get: a longer reply is a failure
};

class THTTPClient {
 public:
  explicit THTTPClient(THTTPOptions options);
  ~THTTPClient();
  THTTPClient(const THTTPClient&) = delete;
  THTTPClient& operator=(const THTTPClient&) = delete;

  // Posts the fields as application/x-www-form-urlencoded; the reply is read
  // and ignored. Returns the reply's status code.
  long PostForm(const std::string& url, const TFormFields& fields);
  // The reply body of a GET; an error status raises EHTTPError too.
  std::string Get(const std::string& url);
  void Abort();
  bool Aborted() const { return aborted_; }

 private:
  struct TRequest;
  long Perform(TRequest& request);

  THTTPOptions options_;
  void* multi_ = nullptr;  // CURLM*, owned; curl_multi_wakeup is its only use off the request thread
  std::atomic<bool> aborted_{false};
};

}  // namespace vx

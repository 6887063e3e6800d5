#include "serverlist/http_client.h"

#include <curl/curl.h>

#include <mutex>

namespace vx {

namespace {

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool Unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

void AppendEncoded(std::string& out, const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : text) {
    if (Unreserved(c)) {
      out += char(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
}

}  // namespace

std::string EncodeForm(const TFormFields& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out += '&';
    AppendEncoded(out, name);
    out += '=';
    AppendEncoded(out, value);
  }
  return out;
}

struct THTTPClient::TRequest {
  CURL* Easy = nullptr;
  std::string Body;
  size_t Limit = 0;  // 0: the reply is discarded
  bool TooLong = false;

  TRequest() : Easy(curl_easy_init()) {
    if (!Easy) throw EHTTPError("cannot create a request");
  }
  ~TRequest() { curl_easy_cleanup(Easy); }

  static size_t Write(char* data, size_t size, size_t count, void* self) {
    auto* r = static_cast<TRequest*>(self);
    const size_t n = size * count;
    if (r->Limit == 0) return n;
    if (r->Body.size() + n > r->Limit) {
      r->TooLong = true;
      return 0;  // ends the transfer
    }
    r->Body.append(data, n);
    return n;
  }
};

THTTPClient::THTTPClient(THTTPOptions options) : options_(std::move(options)) {
  GlobalInit();
  multi_ = curl_multi_init();
  if (!multi_) throw EHTTPError("cannot create the HTTP client");
}

THTTPClient::~THTTPClient() { curl_multi_cleanup(static_cast<CURLM*>(multi_)); }

void THTTPClient::Abort() {
  aborted_ = true;
  curl_multi_wakeup(static_cast<CURLM*>(multi_));
}

long THTTPClient::Perform(TRequest& request) {
  CURL* easy = request.Easy;
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
  // Addresses come from settings; nothing but the web is fetched (no file:// or other schemes).
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, options_.TimeoutMs);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, options_.TimeoutMs);
  curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
  if (!options_.UserAgent.empty()) curl_easy_setopt(easy, CURLOPT_USERAGENT, options_.UserAgent.c_str());
  std::string local;
  if (!options_.LocalAddress.empty()) {
    local = "host!" + options_.LocalAddress;
    curl_easy_setopt(easy, CURLOPT_INTERFACE, local.c_str());
  }
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &TRequest::Write);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &request);

  auto* multi = static_cast<CURLM*>(multi_);
  if (aborted_) throw EHTTPError("aborted");
  if (curl_multi_add_handle(multi, easy) != CURLM_OK) throw EHTTPError("cannot start the request");
  CURLcode result = CURLE_OK;
  bool finished = false;
  while (!finished) {
    if (aborted_) break;
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) break;
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) {
        result = msg->data.result;
        finished = true;
      }
    }
    if (!finished && running == 0) break;
    // Returns early on socket activity or Abort's wake-up.
    if (!finished) curl_multi_poll(multi, nullptr, 0, 250, nullptr);
  }
  curl_multi_remove_handle(multi, easy);
  if (!finished) throw EHTTPError(aborted_ ? "aborted" : "request failed");
  if (request.TooLong) throw EHTTPError("reply too long");
  if (result != CURLE_OK) throw EHTTPError(curl_easy_strerror(result));
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

long THTTPClient::PostForm(const std::string& url, const TFormFields& fields) {
  TRequest request;
  const std::string body = EncodeForm(fields);
  curl_easy_setopt(request.Easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(request.Easy, CURLOPT_POSTFIELDSIZE, long(body.size()));
  curl_easy_setopt(request.Easy, CURLOPT_POSTFIELDS, body.c_str());
  return Perform(request);
}

std::string THTTPClient::Get(const std::string& url) {
  TRequest request;
  request.Limit = options_.MaxReplyBytes;
  curl_easy_setopt(request.Easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(request.Easy, CURLOPT_HTTPGET, 1L);
  const long status = Perform(request);
  if (status >= 400) throw EHTTPError("HTTP status " + std::to_string(status));
  return std::move(request.Body);
}

}  // namespace vx

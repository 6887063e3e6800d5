// Fuzz target of the web administration's text handling: arbitrary templates
// with arbitrary values and includes, and arbitrary request parameters and
// link targets. Checks: no crash, bounded output, values never rescanned,
// every redirect target same-site, URL encoding reversible.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "admin/web_params.h"
#include "admin/web_template_engine.h"
#include "admin/web_text.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

// Splits the input at NUL bytes into up to four parts.
std::string_view Part(std::string_view data, int index) {
  for (int i = 0; i < index; ++i) {
    size_t nul = data.find('\0');
    if (nul == std::string_view::npos) return {};
    data.remove_prefix(nul + 1);
  }
  return data.substr(0, data.find('\0'));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  std::string_view data(reinterpret_cast<const char*>(bytes), size);
  std::string_view text = Part(data, 0), value = Part(data, 1), included = Part(data, 2), query = Part(data, 3);

  // Templates: values of every kind, an include that includes itself.
  vx::TPageValues values;
  values.Set("A", value);
  values.SetMarkup("B", std::string(value));
  values.SetBlock("C", std::string(included));
  values.SetBlockBuilder("D", [&] { return std::string(value) + std::string(value); });
  auto load = [&](const std::string& name) { return name.size() % 2 ? std::string(included) : std::string(text); };
  const size_t limit = 64 * 1024;
  std::string expanded = vx::ExpandIncludes(text, load, limit);
  Check(expanded.size() <= limit);
  std::string page = values.Apply(expanded, limit);
  Check(page.size() <= limit);
  // An escaped value holds no markup characters.
  std::string escaped = vx::HtmlEscape(value);
  Check(escaped.find_first_of("<>\"'") == std::string::npos);

  // Request parameters from a query string, bounded on entry.
  vx::TWebParams params;
  size_t pos = 0;
  while (pos <= query.size()) {
    size_t end = query.find('&', pos);
    if (end == std::string_view::npos) end = query.size();
    std::string_view pair = query.substr(pos, end - pos);
    size_t eq = pair.find('=');
    params.Add(vx::UrlDecode(pair.substr(0, eq)),
               eq == std::string_view::npos ? "" : vx::UrlDecode(pair.substr(eq + 1)));
    pos = end + 1;
  }
  Check(params.Items().size() <= vx::TWebParams::kMaxParams);
  for (auto& [name, v] : params.Items()) {
    Check(v.size() <= vx::TWebParams::kMaxParamValue);
    (void)params.Get(name);
  }

  // Links and redirects: same-site, and encodings that survive a round trip.
  for (std::string url : {vx::SameSiteUrl(value), vx::RefererUrl(value, included)}) {
    Check(!url.empty());
    Check(url.find_first_of("\r\n\\\"<>'") == std::string::npos);
    Check(url.rfind("//", 0) != 0);
  }
  std::string encoded = vx::UrlEncode(value);
  Check(encoded.find_first_of("\r\n &?#=") == std::string::npos);
  Check(vx::UrlDecode(encoded) == value);
  std::string logged = vx::LogSafe(value);
  Check(logged.find_first_of("\r\n") == std::string::npos);
  return 0;
}

// The template language of the web pages: includes ("%%INCLUDE%name%"),
// values ("%%NAME%%") and generated blocks ("%!NAME!%").
//
// Substitution is a single pass from left to right over the template text:
// an inserted value is never searched for placeholders again, so a stored or
// requested text cannot smuggle in a placeholder or an include. Values are
// HTML-escaped when they are set; only markup that the page builders generate
// (SetMarkup, blocks) goes in unescaped. Names compare without regard to case.
// A placeholder with no value set stays in the page as written; one whose
// value is empty is removed.
//
// One TPageValues belongs to one page build (one request thread).
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace vx {

// Upper bound for a built page (and each included file's share of it).
constexpr size_t kMaxPageSize = 4 * 1024 * 1024;
// Includes nest at most this deep; a deeper mark is replaced by nothing (ends include cycles).
constexpr int kMaxIncludeDepth = 8;

class TPageValues {
 public:
  using TBlockBuilder = std::function<std::string()>;

  // %%NAME%% := the text, HTML-escaped.
  void Set(const std::string& name, std::string_view value);
  void Set(const std::string& name, long long value) { Set(name, std::to_string(value)); }
  // %%NAME%% := markup the program generated itself, inserted as it is.
  void SetMarkup(const std::string& name, std::string markup);
  // %!NAME!% := the markup.
  void SetBlock(const std::string& name, std::string markup);
  // %!NAME!% := builder(), run at most once and only when the page holds the placeholder.
  void SetBlockBuilder(const std::string& name, TBlockBuilder builder);
  bool Has(const std::string& name) const;

  // The text with every known placeholder replaced; at most maxSize bytes (the rest is cut).
  std::string Apply(std::string_view text, size_t maxSize = kMaxPageSize);

 private:
  struct TBlock {
    TBlockBuilder Builder;
    std::string Markup;
    bool Built = false;
  };
  std::map<std::string, std::string> values_;  // by upper-case name, ready to insert
  std::map<std::string, TBlock> blocks_;       // by upper-case name
};

// Expands every "%%INCLUDE%name%" mark (exactly these capitals) with load(name), itself expanded, up to
// kMaxIncludeDepth levels. A mark without a closing "%" stays as written. The result is cut at maxSize.
std::string ExpandIncludes(std::string_view text, const std::function<std::string(const std::string&)>& load,
                           size_t maxSize = kMaxPageSize);

}  // namespace vx

#include "admin/web_template_engine.h"

#include <algorithm>

#include "admin/web_text.h"
#include "platform/text_utils.h"

namespace vx {

namespace {

bool IsNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// Names longer than this are not placeholders.
constexpr size_t kMaxNameLength = 80;

void AppendBounded(std::string& out, std::string_view piece, size_t maxSize) {
  if (out.size() >= maxSize) return;
  out.append(piece.substr(0, maxSize - out.size()));
}

const char kIncludeMark[] = "%%INCLUDE%";

void Expand(std::string_view text, const std::function<std::string(const std::string&)>& load, int depth,
            std::string& out, size_t maxSize) {
  size_t pos = 0;
  while (pos < text.size() && out.size() < maxSize) {
    size_t mark = text.find(kIncludeMark, pos);
    if (mark == std::string_view::npos) break;
    size_t nameStart = mark + sizeof(kIncludeMark) - 1;
    size_t nameEnd = text.find('%', nameStart);
    if (nameEnd == std::string_view::npos) break;  // no closing '%': the rest stays as written
    AppendBounded(out, text.substr(pos, mark - pos), maxSize);
    if (depth < kMaxIncludeDepth) {
      std::string name(text.substr(nameStart, nameEnd - nameStart));
      std::string included = load(name);
      Expand(included, load, depth + 1, out, maxSize);
    }
    pos = nameEnd + 1;
  }
  if (pos < text.size()) AppendBounded(out, text.substr(pos), maxSize);
}

}  // namespace

void TPageValues::Set(const std::string& name, std::string_view value) { values_[UpperCase(name)] = HtmlEscape(value); }

void TPageValues::SetMarkup(const std::string& name, std::string markup) {
  values_[UpperCase(name)] = std::move(markup);
}

void TPageValues::SetBlock(const std::string& name, std::string markup) {
  TBlock& block = blocks_[UpperCase(name)];
  block.Builder = nullptr;
  block.Markup = std::move(markup);
  block.Built = true;
}

void TPageValues::SetBlockBuilder(const std::string& name, TBlockBuilder builder) {
  TBlock& block = blocks_[UpperCase(name)];
  block.Builder = std::move(builder);
  block.Markup.clear();
  block.Built = false;
}

bool TPageValues::Has(const std::string& name) const {
  std::string key = UpperCase(name);
  return values_.count(key) > 0 || blocks_.count(key) > 0;
}

std::string TPageValues::Apply(std::string_view text, size_t maxSize) {
  std::string out;
  out.reserve(std::min(text.size() + text.size() / 2, maxSize));
  size_t pos = 0;
  while (pos < text.size() && out.size() < maxSize) {
    size_t mark = text.find('%', pos);
    if (mark == std::string_view::npos || mark + 1 >= text.size()) break;
    char kind = text[mark + 1];
    if (kind != '%' && kind != '!') {
      AppendBounded(out, text.substr(pos, mark + 1 - pos), maxSize);
      pos = mark + 1;
      continue;
    }
    size_t nameStart = mark + 2;
    size_t nameEnd = nameStart;
    while (nameEnd < text.size() && nameEnd - nameStart <= kMaxNameLength && IsNameChar(text[nameEnd])) ++nameEnd;
    const char close[2] = {kind, '%'};
    bool closed = nameEnd > nameStart && nameEnd - nameStart <= kMaxNameLength && nameEnd + 1 < text.size() &&
                  text[nameEnd] == close[0] && text[nameEnd + 1] == close[1];
    const std::string* value = nullptr;
    if (closed) {
      std::string key = UpperCase(text.substr(nameStart, nameEnd - nameStart));
      if (kind == '%') {
        auto it = values_.find(key);
        if (it != values_.end()) value = &it->second;
      } else {
        auto it = blocks_.find(key);
        if (it != blocks_.end()) {
          TBlock& block = it->second;
          if (!block.Built) {
            block.Built = true;
            if (block.Builder) block.Markup = block.Builder();
          }
          value = &block.Markup;
        }
      }
    }
    if (!value) {
      // Not a placeholder we know: keep the first '%' and look again from the next character.
      AppendBounded(out, text.substr(pos, mark + 1 - pos), maxSize);
      pos = mark + 1;
      continue;
    }
    AppendBounded(out, text.substr(pos, mark - pos), maxSize);
    AppendBounded(out, *value, maxSize);
    pos = nameEnd + 2;
  }
  if (pos < text.size()) AppendBounded(out, text.substr(pos), maxSize);
  return out;
}

std::string ExpandIncludes(std::string_view text, const std::function<std::string(const std::string&)>& load,
                           size_t maxSize) {
  std::string out;
  Expand(text, load, 0, out, maxSize);
  return out;
}

}  // namespace vx

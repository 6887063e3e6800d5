#include "storage/statement.h"

#include "platform/text_utils.h"

namespace vx {

namespace {
std::string ParameterKey(std::string_view name) {
  std::string key = LowerCase(name);
  if (key.empty() || key[0] != ':') key.insert(key.begin(), ':');
  return key;
}
}  // namespace

TStatement& TStatement::Bind(std::string_view name, TBoundValue value) {
  if (!Find(name)) bindings_.push_back({ParameterKey(name), std::move(value)});
  return *this;
}

const TBoundValue* TStatement::Find(std::string_view parameterName) const {
  // Compared in place (a key is lower-cased and starts with ":"): this runs for every parameter of every
  // statement, and a statement may have dozens of them.
  const std::string_view name =
      !parameterName.empty() && parameterName[0] == ':' ? parameterName.substr(1) : parameterName;
  for (const auto& b : bindings_)
    if (b.Key.size() == name.size() + 1 && SameText(std::string_view(b.Key).substr(1), name)) return &b.Value;
  return nullptr;
}

}  // namespace vx

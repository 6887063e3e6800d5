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
  std::string key = ParameterKey(name);
  if (!Find(key)) bindings_.push_back({std::move(key), std::move(value)});
  return *this;
}

const TBoundValue* TStatement::Find(std::string_view parameterName) const {
  const std::string key = ParameterKey(parameterName);
  for (const auto& b : bindings_)
    if (b.Key == key) return &b.Value;
  return nullptr;
}

}  // namespace vx

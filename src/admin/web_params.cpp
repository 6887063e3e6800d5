/*
 * Keeps parameters in arrival order and scans them linearly. Those past the limit are dropped
 * silently, and Has tells an empty value from a missing one.
 */
#include "admin/web_params.h"

#include "platform/text_utils.h"

namespace vx {

void TWebParams::Add(std::string_view name, std::string_view value) {
  if (items_.size() >= kMaxParams) return;
  items_.emplace_back(Cut(name, 64), Cut(value, kMaxParamValue));
}

std::string TWebParams::Get(std::string_view name) const {
  for (auto& [key, value] : items_)
    if (SameText(key, name)) return value;
  return {};
}

bool TWebParams::Has(std::string_view name) const {
  for (auto& item : items_)
    if (SameText(item.first, name)) return true;
  return false;
}

}  // namespace vx

// Id-keyed containers of the transport and the registries.
//
// THashList maps a 32-bit key to a non-owned item through a table whose
// bucket count is a power of two (bucket = key AND (buckets - 1)).
// TMultiList owns its items, keeps them in insertion order and finds them by
// id through a THashList. Neither is thread-safe: the owner's lock guards them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/log_file.h"

namespace vx {

class EHashList : public ENamedError {
 public:
  explicit EHashList(const std::string& message) : ENamedError("EHashList", message) {}
};

// "%d" formatting of a key as the messages show it (a signed 32-bit value).
std::string HashKeyText(uint32_t key);

template <typename T>
class THashList {
 public:
  explicit THashList(int64_t buckets) {
    if (buckets <= 0) throw EHashList(std::to_string(buckets) + " is not a positive number");
    if ((buckets & (buckets - 1)) != 0) throw EHashList(std::to_string(buckets) + " is not a power of 2");
    buckets_.resize(static_cast<size_t>(buckets));
    mask_ = static_cast<uint32_t>(buckets - 1);
  }

  void Add(uint32_t key, T* item) {
    auto& b = buckets_[key & mask_];
    for (auto& node : b)
      if (node.first == key) throw EHashList("Item nr " + HashKeyText(key) + " already exists");
    b.emplace_back(key, item);
    ++count_;
  }
  void Delete(uint32_t key) {
    auto& b = buckets_[key & mask_];
    for (size_t i = 0; i < b.size(); ++i) {
      if (b[i].first == key) {
        b[i] = b.back();
        b.pop_back();
        --count_;
        return;
      }
    }
    throw EHashList("Item nr " + HashKeyText(key) + " does not exist");
  }
  // The item under key, or nullptr.
  T* Find(uint32_t key) const {
    for (const auto& node : buckets_[key & mask_])
      if (node.first == key) return node.second;
    return nullptr;
  }
  bool Contains(uint32_t key) const { return Find(key) != nullptr; }
  size_t Count() const { return count_; }

 private:
  std::vector<std::vector<std::pair<uint32_t, T*>>> buckets_;
  uint32_t mask_ = 0;
  size_t count_ = 0;
};

template <typename T>
class TMultiList {
 public:
  explicit TMultiList(int64_t buckets = 1024) : hash_(buckets) {}

  // Appends the item under id; returns the new count. An id already present
  // raises "Item nr %d already exists" and the item is released.
  size_t Add(std::unique_ptr<T> item, uint32_t id) {
    hash_.Add(id, item.get());
    items_.push_back({id, std::move(item)});
    if (items_.size() > maxCount_) maxCount_ = items_.size();
    return items_.size();
  }
  // Takes the item out; "Item nr %d does not exist" when absent.
  std::unique_ptr<T> Remove(uint32_t id) {
    hash_.Delete(id);
    for (size_t i = 0; i < items_.size(); ++i) {
      if (items_[i].first == id) {
        std::unique_ptr<T> item = std::move(items_[i].second);
        items_.erase(items_.begin() + static_cast<ptrdiff_t>(i));
        return item;
      }
    }
    return nullptr;
  }
  // Position of id in the ordered list, or -1.
  int64_t IndexOf(uint32_t id) const {
    for (size_t i = 0; i < items_.size(); ++i)
      if (items_[i].first == id) return static_cast<int64_t>(i);
    return -1;
  }
  T* Get(uint32_t id) const { return hash_.Find(id); }
  bool Contains(uint32_t id) const { return hash_.Contains(id); }
  size_t Count() const { return items_.size(); }
  size_t MaxCount() const { return maxCount_; }
  // Item at a position of the ordered list (0 <= index < Count()).
  T* At(size_t index) const { return items_[index].second.get(); }
  uint32_t IdAt(size_t index) const { return items_[index].first; }
  // Releases every item.
  void Clear() {
    for (auto& [id, item] : items_) hash_.Delete(id);
    items_.clear();
  }

 private:
  THashList<T> hash_;
  std::vector<std::pair<uint32_t, std::unique_ptr<T>>> items_;
  size_t maxCount_ = 0;
};

}  // namespace vx

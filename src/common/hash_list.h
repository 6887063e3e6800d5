// Id-keyed containers of the transport and the registries.
//
// THashList maps a 32-bit key to a non-owned item through a table whose
// bucket count is a power of two (bucket = key AND (buckets - 1)), the
// entries of all buckets held in one array and chained by index.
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
    mask_ = static_cast<uint32_t>(buckets - 1);
  }

  void Add(uint32_t key, T* item) {
    if (Index(key) >= 0) throw EHashList("Item nr " + HashKeyText(key) + " already exists");
    if (heads_.empty()) heads_.assign(static_cast<size_t>(mask_) + 1, kNone);
    int32_t& head = heads_[key & mask_];
    nodes_.push_back({key, head, item});
    head = static_cast<int32_t>(nodes_.size() - 1);
  }
  void Delete(uint32_t key) {
    const int32_t at = Index(key);
    if (at < 0) throw EHashList("Item nr " + HashKeyText(key) + " does not exist");
    Unlink(at);
    // The last node moves into the freed place, and whatever pointed at it follows.
    const int32_t last = static_cast<int32_t>(nodes_.size() - 1);
    if (at != last) {
      *LinkTo(last) = at;
      nodes_[static_cast<size_t>(at)] = nodes_.back();
    }
    nodes_.pop_back();
  }
  T* Find(uint32_t key) const {
    const int32_t at = Index(key);
    return at < 0 ? nullptr : nodes_[static_cast<size_t>(at)].Item;
  }
  bool Contains(uint32_t key) const { return Index(key) >= 0; }
  size_t Count() const { return nodes_.size(); }

 private:
  static constexpr int32_t kNone = -1;
  struct TNode {
    uint32_t Key;
    int32_t Next;  // the next node of the same bucket, or kNone
    T* Item;
  };

  int32_t Index(uint32_t key) const {
    if (heads_.empty()) return kNone;
    for (int32_t i = heads_[key & mask_]; i != kNone; i = nodes_[static_cast<size_t>(i)].Next)
      if (nodes_[static_cast<size_t>(i)].Key == key) return i;
    return kNone;
  }
  // The link (a bucket's head or a node's Next) that holds the index of that node.
  int32_t* LinkTo(int32_t node) {
    int32_t* link = &heads_[nodes_[static_cast<size_t>(node)].Key & mask_];
    while (*link != node) link = &nodes_[static_cast<size_t>(*link)].Next;
    return link;
  }
  void Unlink(int32_t node) { *LinkTo(node) = nodes_[static_cast<size_t>(node)].Next; }

  // The bucket heads are made at the first Add: most channels never hold a player's rights, and a
  // thousand of them would otherwise carry half a million empty buckets.
  std::vector<int32_t> heads_;
  std::vector<TNode> nodes_;
  uint32_t mask_ = 0;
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

// KMIdentityMap: an insertion-ordered map keyed by identity equality, the form
// of the notification poll's presence, capability and display-image updates.
#pragma once

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "messaging/km_identity.h"

namespace messaging {

// Not thread-safe; a poll builds one and hands it to the delegate read-only.
template <class T>
class KMIdentityMap {
 public:
  using Entry = std::pair<KMIdentityPtr, T>;

  // A later value for an equal identity replaces the earlier one (keeping its
  // place and the first identity object). Null identities are ignored.
  void set(KMIdentityPtr identity, T value) {
    if (!identity) return;
    auto [it, inserted] = index_.try_emplace(keyOf(*identity), entries_.size());
    if (inserted) {
      entries_.emplace_back(std::move(identity), std::move(value));
    } else {
      entries_[it->second].second = std::move(value);
    }
  }

  // The value for an equal identity, or null.
  const T* find(const KMIdentity& identity) const {
    auto it = index_.find(keyOf(identity));
    return it == index_.end() ? nullptr : &entries_[it->second].second;
  }

  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }
  const std::vector<Entry>& entries() const { return entries_; }

 private:
  static std::string keyOf(const KMIdentity& identity) {
    return std::to_string(identity.cloud()) + ":" + identity.uid();
  }

  std::vector<Entry> entries_;
  std::unordered_map<std::string, size_t> index_;
};

}  // namespace messaging

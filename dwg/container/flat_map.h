// A sorted flat map for the page maps: a few bytes per entry where a node
// map would cost about 64, which matters when a page map of 8 MiB lists a
// million pages.
#pragma once

#include <algorithm>
#include <utility>
#include <vector>

namespace velmox_dwg::container {

template <class K, class V>
class FlatMap {
 public:
  /// Appends an entry; after `seal`, a later entry of a key replaces an
  /// earlier one.
  void add(K key, V value) { items_.emplace_back(key, value); }

  /// Sorts by key and keeps the last entry of each key. Call once, after
  /// the last `add`.
  void seal() {
    std::stable_sort(items_.begin(), items_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // Of equal keys the last added comes last: keep it, in place.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < items_.size(); ++i) {
      if (i + 1 < items_.size() && items_[i + 1].first == items_[i].first) continue;
      items_[kept++] = items_[i];
    }
    items_.resize(kept);
  }

  /// The value of `key`, or null.
  const V* find(K key) const {
    const auto it = std::lower_bound(items_.begin(), items_.end(), key,
                                     [](const auto& item, K k) { return item.first < k; });
    return it != items_.end() && it->first == key ? &it->second : nullptr;
  }
  bool contains(K key) const { return find(key) != nullptr; }
  /// The value of a key that is present.
  const V& at(K key) const { return *find(key); }
  std::size_t size() const noexcept { return items_.size(); }

 private:
  std::vector<std::pair<K, V>> items_;
};

}  // namespace velmox_dwg::container

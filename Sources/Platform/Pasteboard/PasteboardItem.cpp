/*
 * Stores type and bytes pairs in a vector in the order the types were first set. Lookups scan it
 * linearly, and setData keeps each type at most once.
 */
#include "Platform/Pasteboard/PasteboardItem.hpp"

#include <algorithm>

namespace platform {

void PasteboardItem::setData(std::string_view type, std::string data) {
  // Replacing in place keeps a known type's position: setting a, then b, then a again gives the
  // types a, b.
  const auto found = std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e.first == type; });
  if (found != entries_.end()) {
    found->second = std::move(data);
  } else {
    entries_.emplace_back(std::string(type), std::move(data));
  }
}

std::vector<std::string> PasteboardItem::types() const {
  std::vector<std::string> types;
  for (const auto& entry : entries_) types.push_back(entry.first);
  return types;
}

std::optional<std::string> PasteboardItem::data(std::string_view type) const {
  const auto found = std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e.first == type; });
  if (found == entries_.end()) return std::nullopt;
  // An empty string is returned as a present type, which is distinct from nothing.
  return found->second;
}

}  // namespace platform

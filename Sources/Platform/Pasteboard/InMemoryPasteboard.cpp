/*
 * Keeps the items and the change count in memory. The desktop's switches make reads answer nothing
 * and writes answer false.
 */
#include "Platform/Pasteboard/InMemoryPasteboard.hpp"

namespace platform {

std::optional<std::vector<PasteboardItem>> InMemoryPasteboard::items() const {
  if (unreadable_) return std::nullopt;
  return items_;
}

std::int64_t InMemoryPasteboard::prepareForNewContents(PasteboardContentsOptions options) {
  items_.clear();
  options_ = options;
  // Each clear raises the count by one, e.g. from 0 to 1, and answers the new value.
  return ++changeCount_;
}

bool InMemoryPasteboard::writeItems(const std::vector<PasteboardItem>& items) {
  // A refused write leaves both the items and the count as they were.
  if (writesRefused_) return false;
  items_.insert(items_.end(), items.begin(), items.end());
  ++changeCount_;
  return true;
}

}  // namespace platform

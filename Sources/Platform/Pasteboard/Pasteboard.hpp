#pragma once

// The desktop's general pasteboard (the clipboard that copy and paste use). Every change of
// its contents, by this application or another, raises its change count. Main thread.

#include <cstdint>
#include <optional>
#include <vector>

#include "Platform/Pasteboard/PasteboardItem.hpp"

namespace platform {

enum class PasteboardContentsOptions {
  none,
  currentHostOnly,  // the contents stay on this machine: not synchronised to other devices
};

class Pasteboard {
 public:
  virtual ~Pasteboard() = default;

  virtual std::int64_t changeCount() const = 0;
  // The items in order; nothing when the contents cannot be read.
  virtual std::optional<std::vector<PasteboardItem>> items() const = 0;

  // Empties the pasteboard (this application then owns it); answers the new change count.
  virtual std::int64_t clearContents() = 0;
  // Empties the pasteboard and sets how the contents written next are offered; answers the
  // new change count.
  virtual std::int64_t prepareForNewContents(PasteboardContentsOptions options) = 0;
  // Adds the items after those already there; false when the pasteboard refused them, and
  // then the contents are as they were.
  virtual bool writeItems(const std::vector<PasteboardItem>& items) = 0;
};

}  // namespace platform

#pragma once

#include "Platform/Pasteboard/Pasteboard.hpp"

namespace platform {

// A pasteboard of a simulated desktop; other applications' copies are writes through the
// same interface. Also the stand-in without a clipboard: copy and paste within the process.
class InMemoryPasteboard final : public Pasteboard {
 public:
  std::int64_t changeCount() const override { return changeCount_; }
  std::optional<std::vector<PasteboardItem>> items() const override;
  std::int64_t clearContents() override { return prepareForNewContents(PasteboardContentsOptions::none); }
  std::int64_t prepareForNewContents(PasteboardContentsOptions options) override;
  bool writeItems(const std::vector<PasteboardItem>& items) override;

  // The desktop's side.
  // How the current contents are offered.
  PasteboardContentsOptions contentsOptions() const { return options_; }
  void setWritesRefused(bool refused) { writesRefused_ = refused; }
  void setUnreadable(bool unreadable) { unreadable_ = unreadable; }

 private:
  std::vector<PasteboardItem> items_;
  std::int64_t changeCount_ = 0;
  PasteboardContentsOptions options_ = PasteboardContentsOptions::none;
  bool writesRefused_ = false;
  bool unreadable_ = false;
};

}  // namespace platform

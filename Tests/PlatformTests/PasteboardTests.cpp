/*
 * Runs the shared pasteboard contract against the in-memory pasteboard and checks two behaviours
 * of its own: an item keeps one entry per type, and a board set to refuse writes or reads says so
 * without changing. The harness hands the contract its board and mimics a copy made in another
 * program by clearing the board and writing one plain-text item.
 */
#include <gtest/gtest.h>

#include "Platform/Pasteboard/InMemoryPasteboard.hpp"
#include "PlatformTests/Contracts/PasteboardContract.hpp"

using platform::InMemoryPasteboard;
using platform::PasteboardContentsOptions;
using platform::PasteboardItem;

namespace {

struct InMemoryPasteboardHarness final : contracts::PasteboardHarness {
  platform::Pasteboard& pasteboard() override { return board; }
  // Clears before writing, so the board ends up holding only this one item.
  void copyElsewhere(const std::string& text) override {
    PasteboardItem item;
    item.setData(platform::PasteboardType::plainText, text);
    board.clearContents();
    board.writeItems({item});
  }
  InMemoryPasteboard board;
};

}  // namespace

INSTANTIATE_CONTRACT(PasteboardContract, InMemory, contracts::PasteboardHarness,
                     [] { return std::make_unique<InMemoryPasteboardHarness>(); });

namespace {

TEST(PasteboardItem, SettingATypeAgainReplacesItsDataInPlace) {
  PasteboardItem item;
  item.setData("a", "1");
  item.setData("b", "2");
  item.setData("a", "3");
  // Setting "a" again keeps its first position: the order stays that of first insertion.
  EXPECT_EQ(item.types(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(item.data("a"), "3");
  EXPECT_EQ(item.data("c"), std::nullopt);
}

TEST(InMemoryPasteboard, RefusedWritesChangeNothingAndOptionsLastUntilTheNextClear) {
  InMemoryPasteboard board;
  PasteboardItem item;
  item.setData(platform::PasteboardType::plainText, "x");
  board.prepareForNewContents(PasteboardContentsOptions::currentHostOnly);
  EXPECT_EQ(board.contentsOptions(), PasteboardContentsOptions::currentHostOnly);
  board.setWritesRefused(true);
  const auto count = board.changeCount();
  // A refused write returns false and leaves both the change count and the empty item list as they
  // were.
  EXPECT_FALSE(board.writeItems({item}));
  EXPECT_EQ(board.changeCount(), count);
  EXPECT_EQ(board.items(), std::vector<PasteboardItem>{});
  board.clearContents();
  // Clearing resets the options given to prepareForNewContents back to none.
  EXPECT_EQ(board.contentsOptions(), PasteboardContentsOptions::none);

  board.setUnreadable(true);
  // An unreadable board reports nullopt, which differs from an empty list.
  EXPECT_EQ(board.items(), std::nullopt);
}

}  // namespace

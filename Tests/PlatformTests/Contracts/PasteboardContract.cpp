/*
 * Contract for the pasteboard. Items are built with textItem and extra typed data, written, then
 * read back, and must keep their item order, their type order and even empty data. The change
 * count is checked around each step: preparing, writing, clearing and another application's copy
 * raise it, while reading leaves it alone. copyElsewhere stands in for a copy made by another
 * application.
 */
#include "PlatformTests/Contracts/PasteboardContract.hpp"

#include <vector>

namespace contracts {

namespace {

using platform::PasteboardContentsOptions;
using platform::PasteboardItem;
namespace PasteboardType = platform::PasteboardType;

// Marker types whose data is empty; the first test checks they come back present, empty and after
// the plain-text type, in the order they were set.
constexpr std::string_view kTransient = "org.nspasteboard.TransientType";
constexpr std::string_view kConcealed = "org.nspasteboard.ConcealedType";

PasteboardItem textItem(const std::string& text) {
  PasteboardItem item;
  item.setData(PasteboardType::plainText, text);
  return item;
}

TEST_P(PasteboardContract, ItemsComeBackWithTheirTypesInOrderIncludingEmptyMarkers) {
  auto& pasteboard = harness->pasteboard();
  PasteboardItem dictated = textItem("caf\xC3\xA9 \xE2\x80\x94 done");
  dictated.setData(kTransient, "");
  dictated.setData(kConcealed, "");

  // prepareForNewContents must return a count above the one before; writeItems may raise it again,
  // hence only the greater-or-equal check on written.
  const auto before = pasteboard.changeCount();
  const auto prepared = pasteboard.prepareForNewContents(PasteboardContentsOptions::currentHostOnly);
  EXPECT_GT(prepared, before);
  ASSERT_TRUE(pasteboard.writeItems({dictated}));
  const auto written = pasteboard.changeCount();
  EXPECT_GE(written, prepared);

  const auto items = pasteboard.items();
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 1u);
  EXPECT_EQ(items->front().types(),
            (std::vector<std::string>{std::string(PasteboardType::plainText), std::string(kTransient), std::string(kConcealed)}));
  // Comparing whole items checks the data under every type, including the empty markers, and not
  // just the type list above.
  EXPECT_EQ(items->front(), dictated);
  EXPECT_EQ(pasteboard.changeCount(), written);  // reading changes nothing
}

TEST_P(PasteboardContract, SeveralItemsKeepTheirOrderAndClearingEmptiesThePasteboard) {
  auto& pasteboard = harness->pasteboard();
  PasteboardItem first = textItem("first");
  first.setData("text/html", "<b>first</b>");
  const PasteboardItem second = textItem("second");
  // Clearing first makes the board hold only the two written items when they are read back.
  pasteboard.clearContents();
  ASSERT_TRUE(pasteboard.writeItems({first, second}));
  EXPECT_EQ(pasteboard.items(), (std::vector<PasteboardItem>{first, second}));

  const auto before = pasteboard.changeCount();
  // clearContents returns the new change count, which must exceed the count taken just before.
  EXPECT_GT(pasteboard.clearContents(), before);
  EXPECT_EQ(pasteboard.items(), std::vector<PasteboardItem>{});
}

TEST_P(PasteboardContract, AnotherApplicationsCopyRaisesTheChangeCountAndReplacesTheContents) {
  auto& pasteboard = harness->pasteboard();
  pasteboard.clearContents();
  ASSERT_TRUE(pasteboard.writeItems({textItem("ours")}));
  const auto ours = pasteboard.changeCount();
  harness->copyElsewhere("theirs");
  // The other application's copy must raise the count past ours and leave exactly one item,
  // holding only its text.
  EXPECT_GT(pasteboard.changeCount(), ours);
  const auto items = pasteboard.items();
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 1u);
  EXPECT_EQ(items->front().data(PasteboardType::plainText), "theirs");
}

}  // namespace

}  // namespace contracts

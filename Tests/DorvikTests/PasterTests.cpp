/*
 * Tests Paster. A paste writes the text to the pasteboard, posts kCommandV and, after one second,
 * puts back the items the pasteboard held before. Every collaborator is an in-memory fake and the
 * loop runs on a manual clock, so the delay passes only inside clock->advance. Pastes and takeTurn
 * writes take the pasteboard one at a time: a later request waits until the earlier paste has
 * restored. Checks for secure input and focus end a paste without writing the pasteboard or
 * posting keys. Every outcome, refusals included, must also free the turn for the next request.
 */
#include "Dorvik/Paster.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Dorvik/AXField.hpp"
#include "Platform/Accessibility/InMemoryAccessibility.hpp"
#include "Platform/Accessibility/InMemoryKeyPoster.hpp"
#include "Platform/Hotkeys/InMemoryGlobalHotkeys.hpp"
#include "Platform/Pasteboard/InMemoryPasteboard.hpp"
#include "Support/ManualClock.hpp"

using dorvik::FieldIdentity;
using dorvik::Paster;
using Outcome = dorvik::Paster::Outcome;
using platform::KeyChord;
using platform::PasteboardItem;
using namespace std::chrono_literals;
namespace PasteboardType = platform::PasteboardType;

namespace {

// The fake editor's process id. A paste is refused with focusChanged when the target's pid differs
// from that of the focused field.
constexpr std::int32_t kEditorPid = 300;
// The chord the paste posts, compared as a whole against what the fake key poster records.
const KeyChord kCommandV{9, platform::KeyModifier::command};

PasteboardItem item(std::vector<std::pair<std::string, std::string>> entries) {
  PasteboardItem result;
  for (auto& [type, data] : entries) result.setData(type, data);
  return result;
}

class PasterTest : public ::testing::Test {
 protected:
  PasterTest() {
    desktop.launchApplication(kEditorPid, "org.example.editor");
    // The field is created in the editor's process and focused, so target() matches the focus
    // unless a test moves it.
    field = desktop.makeTextField(kEditorPid, "Dear Ana,", platform::AXRange{9, 0});
    desktop.focus(field);
  }

  // This identity is what paste compares against the field focused when its turn starts.
  FieldIdentity target() const { return dorvik::AXField::identity(*field); }

  // Starts a paste whose outcome lands in the returned slot.
  std::shared_ptr<std::optional<Outcome>> paste(const std::string& text, FieldIdentity into) {
    // The slot is shared because the callback can run long after paste() returns, when a later
    // clock advance finishes the paste. An empty optional means no outcome yet.
    auto outcome = std::make_shared<std::optional<Outcome>>();
    paster.paste(text, into, [outcome](Outcome o) { *outcome = o; });
    return outcome;
  }

  // Clearing and then writing mimics another application copying, which also moves the
  // pasteboard's change count.
  void copy(std::vector<PasteboardItem> items) {
    pasteboard.clearContents();
    pasteboard.writeItems(items);
  }

  std::shared_ptr<testsupport::ManualClock> clock = std::make_shared<testsupport::ManualClock>();
  platform::RunLoop loop{clock};
  platform::InMemoryPasteboard pasteboard;
  platform::InMemoryKeyPoster keys;
  platform::InMemoryGlobalHotkeys hotkeys;
  platform::InMemoryAccessibility desktop;
  std::shared_ptr<platform::InMemoryElement> field;
  // Declared last, so the paster is built after every collaborator it is given.
  Paster paster{pasteboard, keys, hotkeys, desktop, loop};
};

TEST_F(PasterTest, TheTextIsPastedWithItsMarkersAndTheSavedItemsComeBackASecondLater) {
  // Two items with several types each, one of them binary data holding a NUL byte. The six-byte
  // std::string keeps that NUL, so the restore is checked byte for byte.
  const std::vector<PasteboardItem> before{
      item({{"public.html", "<b>hi</b>"}, {std::string(PasteboardType::plainText), "hi"}}),
      item({{"public.png", std::string("\x89PNG\0\x01", 6)}, {"public.url", "https://example.org/"}})};
  copy(before);

  std::optional<std::vector<PasteboardItem>> whenPasted;
  // The snapshot is taken at the instant the chord is posted, which shows what the field receives.
  keys.setOnPost([&](const KeyChord&) { whenPasted = pasteboard.items(); });
  const auto outcome = paste("Thanks for the notes.", target());

  EXPECT_EQ(keys.posted(), (std::vector<KeyChord>{kCommandV}));
  // The pasted text travels with two marker types that carry empty data.
  const std::vector<PasteboardItem> written{item({{std::string(PasteboardType::plainText), "Thanks for the notes."},
                                                  {"org.nspasteboard.TransientType", ""},
                                                  {"org.nspasteboard.ConcealedType", ""}})};
  EXPECT_EQ(whenPasted, written);
  EXPECT_EQ(pasteboard.contentsOptions(), platform::PasteboardContentsOptions::currentHostOnly);

  clock->advance(999ms, loop);
  // Before the full second, no outcome has been reported and the pasted text is still on the
  // pasteboard.
  EXPECT_EQ(*outcome, std::nullopt);
  EXPECT_EQ(pasteboard.items(), written);
  clock->advance(1ms, loop);
  // The outcome comes at exactly 1000 ms, together with the restore of the earlier items.
  EXPECT_EQ(*outcome, Outcome::pasted);
  EXPECT_EQ(pasteboard.items(), before);
}

TEST_F(PasterTest, AnEmptyPasteboardIsLeftEmpty) {
  const auto outcome = paste("hello", target());
  clock->advance(1s, loop);
  EXPECT_EQ(*outcome, Outcome::pasted);
  // An empty pasteboard is restored as empty, not left holding the pasted text.
  EXPECT_EQ(pasteboard.items(), std::vector<PasteboardItem>{});
}

TEST_F(PasterTest, WhatAnotherApplicationCopiesDuringTheDelayStaysOnThePasteboard) {
  copy({item({{std::string(PasteboardType::plainText), "old clipping"}})});
  const auto outcome = paste("hello", target());
  clock->advance(500ms, loop);
  const std::vector<PasteboardItem> copiedMeanwhile{item({{std::string(PasteboardType::plainText), "copied by the user"}})};
  // This copy lands in the middle of the one-second delay. The restore then sees contents it did
  // not write and leaves them in place.
  copy(copiedMeanwhile);

  clock->advance(500ms, loop);
  EXPECT_EQ(*outcome, Outcome::pasted);
  EXPECT_EQ(pasteboard.items(), copiedMeanwhile);
}

TEST_F(PasterTest, ContentsAPasswordManagerMarkedAreNotPutBack) {
  copy({item({{std::string(PasteboardType::plainText), "hunter2"}, {"org.nspasteboard.ConcealedType", ""}})});
  const auto outcome = paste("hello", target());
  clock->advance(1s, loop);
  EXPECT_EQ(*outcome, Outcome::pasted);
  // The earlier item carried the concealed marker, so it was not saved, and the pasteboard ends up
  // empty.
  EXPECT_EQ(pasteboard.items(), std::vector<PasteboardItem>{});
}

TEST_F(PasterTest, SecureInputOrAMovedFocusLeaveThePasteboardAndTheKeysUntouched) {
  copy({item({{std::string(PasteboardType::plainText), "kept"}})});
  const auto changeCount = pasteboard.changeCount();

  hotkeys.setSecureInputEnabled(true);
  // Each refusal is reported synchronously; the slot is read at once, with no clock advance.
  EXPECT_EQ(*paste("hello", target()), Outcome::secureInput);
  hotkeys.setSecureInputEnabled(false);

  // Another field of the same application.
  auto other = desktop.makeTextField(kEditorPid, "", platform::AXRange{});
  desktop.focus(other);
  EXPECT_EQ(*paste("hello", target()), Outcome::focusChanged);
  desktop.focus(nullptr);
  EXPECT_EQ(*paste("hello", target()), Outcome::focusChanged);
  desktop.focus(field);
  // The element is the focused one but the pid is not, which is still refused.
  EXPECT_EQ(*paste("hello", FieldIdentity{kEditorPid + 1, target().element}), Outcome::focusChanged);

  // An unchanged change count shows that no refused paste wrote to the pasteboard.
  EXPECT_EQ(pasteboard.changeCount(), changeCount);
  EXPECT_TRUE(keys.posted().empty());

  // None of them kept the lock.
  const auto outcome = paste("hello", target());
  clock->advance(1s, loop);
  EXPECT_EQ(*outcome, Outcome::pasted);
}

TEST_F(PasterTest, APasteChordThatCannotBePostedIsAFailureAndThePasteboardIsStillRestored) {
  const std::vector<PasteboardItem> before{item({{std::string(PasteboardType::plainText), "old clipping"}})};
  copy(before);
  keys.setFails(true);
  const auto outcome = paste("hello", target());
  clock->advance(1s, loop);
  // The failure is reported only after the delay, and the restore still takes place.
  EXPECT_EQ(*outcome, Outcome::failed);
  EXPECT_EQ(pasteboard.items(), before);
}

TEST_F(PasterTest, TextThatCannotBeWrittenIsNotPasted) {
  pasteboard.setWritesRefused(true);
  const auto outcome = paste("hello", target());
  // A refused write is reported at once, and no key is posted.
  EXPECT_EQ(*outcome, Outcome::clipboardUnavailable);
  EXPECT_TRUE(keys.posted().empty());

  // The lock is free again.
  pasteboard.setWritesRefused(false);
  const auto next = paste("hello", target());
  clock->advance(1s, loop);
  EXPECT_EQ(*next, Outcome::pasted);
}

TEST_F(PasterTest, PastesRequestedTogetherRunOneAfterTheOtherAndEndWithTheOriginalContents) {
  const std::vector<PasteboardItem> before{item({{std::string(PasteboardType::plainText), "original"}})};
  copy(before);
  std::vector<std::pair<double, std::optional<std::vector<PasteboardItem>>>> posts;
  // Each post records the clock time in seconds together with the pasteboard items.
  keys.setOnPost([&](const KeyChord&) { posts.emplace_back(platform::seconds(clock->now()), pasteboard.items()); });

  const auto first = paste("first", target());
  const auto second = paste("second", target());
  // The second paste waits its turn, so only the first has posted its chord so far.
  ASSERT_EQ(posts.size(), 1u);

  clock->advance(1s, loop);
  EXPECT_EQ(*first, Outcome::pasted);
  ASSERT_EQ(posts.size(), 2u);  // the second starts once the first has restored
  // The gap is at least one second because the second paste starts only after the first's delay
  // and restore.
  EXPECT_GE(posts[1].first - posts[0].first, 1.0);
  EXPECT_EQ(*second, std::nullopt);

  clock->advance(1s, loop);
  EXPECT_EQ(*second, Outcome::pasted);
  EXPECT_EQ(pasteboard.items(), before);
}

// Another write to the pasteboard (the user's Copy Last Transcript) asked for during a paste
// lands after the paste's restore: the field gets the pasted text, the restore gives back what
// the pasteboard held, and the copy is what stays. A paste asked for after it waits for it.
TEST_F(PasterTest, AWriteTakingItsTurnDuringAPasteLandsAfterTheRestoreAndBeforeLaterPastes) {
  const std::vector<PasteboardItem> before{item({{std::string(PasteboardType::plainText), "original"}})};
  const std::vector<PasteboardItem> copied{item({{std::string(PasteboardType::plainText), "copied"}})};
  copy(before);
  std::vector<std::string> seen;  // the pasteboard's text at each paste chord and write
  // This reads the plain text of the first item and assumes the pasteboard is not empty at that
  // moment.
  const auto text = [&] { return *pasteboard.items()->front().data(PasteboardType::plainText); };
  keys.setOnPost([&](const KeyChord&) { seen.push_back("pasted " + text()); });

  const auto first = paste("dictated", target());
  // The write is queued behind the first paste. It runs after that paste's restore and before the
  // paste requested after it.
  paster.takeTurn([&] {
    seen.push_back("write over " + (pasteboard.items()->empty() ? std::string("nothing") : text()));
    copy(copied);
  });
  const auto second = paste("later", target());
  EXPECT_EQ(seen, std::vector<std::string>{"pasted dictated"});

  clock->advance(1s, loop);
  EXPECT_EQ(*first, Outcome::pasted);
  // The write sees "original", which shows it ran after the restore, and "later" is posted only
  // once the write is done.
  EXPECT_EQ(seen, (std::vector<std::string>{"pasted dictated", "write over original", "pasted later"}));
  clock->advance(1s, loop);
  EXPECT_EQ(*second, Outcome::pasted);
  // The later paste saved "copied" and restored it, so the copy is what remains.
  EXPECT_EQ(pasteboard.items(), copied);

  // With no paste under way the turn comes at once.
  bool wrote = false;
  // With no paste under way the callback runs synchronously inside takeTurn.
  paster.takeTurn([&] { wrote = true; });
  EXPECT_TRUE(wrote);
}

TEST_F(PasterTest, SecureInputThatComesOnWhileWaitingEndsThatPasteAndPassesTheLockOn) {
  const auto first = paste("first", target());
  std::optional<Outcome> second;
  paster.paste("second", target(), [&](Outcome o) {
    second = o;
    hotkeys.setSecureInputEnabled(false);  // the password prompt closes before the next turn
  });
  const auto third = paste("third", target());
  // Secure input comes on after all three requests have been made, while the first is already in
  // its delay.
  hotkeys.setSecureInputEnabled(true);

  clock->advance(1s, loop);
  EXPECT_EQ(*first, Outcome::pasted);
  // The second is refused when its turn starts. Its callback turns secure input off, so the third
  // then pastes.
  EXPECT_EQ(second, Outcome::secureInput);
  EXPECT_EQ(keys.posted().size(), 2u);  // the first's and the third's
  clock->advance(1s, loop);
  EXPECT_EQ(*third, Outcome::pasted);
}

TEST_F(PasterTest, DeleteIsPostedWithoutModifiers) {
  // The chord is posted with no modifiers, and the call's result mirrors whether posting
  // succeeded.
  EXPECT_TRUE(paster.postKeyToSystem(51, 0));
  EXPECT_EQ(keys.posted(), (std::vector<KeyChord>{{51, 0}}));
  keys.setFails(true);
  EXPECT_FALSE(paster.postKeyToSystem(51, 0));
}

}  // namespace

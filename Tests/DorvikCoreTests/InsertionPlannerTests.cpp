/*
 * Checks the insertion planner's decisions. These are whether to insert dictated text through
 * accessibility, paste it or refuse, and whether a write or a selection visibly took effect. They
 * also cover which route an edit to an earlier span must take. Each case starts from textField()
 * and changes one or two probe properties.
 */
#include <gtest/gtest.h>

#include "DorvikCore/InsertionPlanner.hpp"

using namespace dorvik;
namespace IP = dorvik::InsertionPlanner;

namespace {

const FieldIdentity here{42, 7};

// The baseline probe: focused on here, a TextEdit text area whose text and selection are both
// settable, which decides to use accessibility.
FieldProbe textField() {
  FieldProbe probe;
  probe.field = here;
  probe.bundleID = "com.apple.TextEdit";
  probe.role = "AXTextArea";
  probe.selectedTextSettable = true;
  probe.selectedRangeSettable = true;
  return probe;
}

TEST(InsertionPlanner, Decide) {
  const auto refuse = InsertionDecision::refuse;
  // No field now and none at start is noFocusedField. Nothing recorded at start, or a change in
  // either number, is focusChanged. A missing role is unknownField. A secure role or subrole
  // refuses even in a paste-only app. Paste-only bundle IDs match exactly, and an unrecognised
  // role pastes only when its text can't be set.
  struct Case {
    const char* name;
    void (*change)(FieldProbe&);
    std::optional<FieldIdentity> focusAtStart;
    InsertionDecision expected;
  };
  const Case cases[] = {
      {"text field", [](FieldProbe&) {}, here, InsertionDecision::accessibility()},
      {"no focus now or at start", [](FieldProbe& p) { p.field.reset(); }, std::nullopt,
       refuse(RefusalReason::noFocusedField)},
      {"nothing focused at start", [](FieldProbe&) {}, std::nullopt, refuse(RefusalReason::focusChanged)},
      {"other element", [](FieldProbe&) {}, FieldIdentity{42, 8}, refuse(RefusalReason::focusChanged)},
      {"other process", [](FieldProbe&) {}, FieldIdentity{43, 7}, refuse(RefusalReason::focusChanged)},
      {"no role", [](FieldProbe& p) { p.role.reset(); }, here, refuse(RefusalReason::unknownField)},
      {"secure role", [](FieldProbe& p) { p.role = "AXSecureTextField"; }, here, refuse(RefusalReason::secureField)},
      {"secure subrole", [](FieldProbe& p) { p.subrole = "AXSecureTextField"; }, here,
       refuse(RefusalReason::secureField)},
      {"secure beats paste-only app",
       [](FieldProbe& p) {
         p.subrole = "AXSecureTextField";
         p.bundleID = "com.tinyspeck.slackmacgap";
       },
       here, refuse(RefusalReason::secureField)},
      {"button", [](FieldProbe& p) { p.role = "AXButton"; }, here, refuse(RefusalReason::notEditable)},
      {"link", [](FieldProbe& p) { p.role = "AXLink"; }, here, refuse(RefusalReason::notEditable)},
      {"paste-only app with settable text", [](FieldProbe& p) { p.bundleID = "md.obsidian"; }, here,
       InsertionDecision::paste()},
      {"bundle id compared exactly", [](FieldProbe& p) { p.bundleID = "MD.OBSIDIAN"; }, here,
       InsertionDecision::accessibility()},
      {"unknown role, text not settable",
       [](FieldProbe& p) {
         p.role = "AXWebArea";
         p.selectedTextSettable = false;
       },
       here, InsertionDecision::paste()},
      {"unknown role, text settable", [](FieldProbe& p) { p.role = "AXWebArea"; }, here,
       InsertionDecision::accessibility()},
  };
  // Each case runs through both overloads, a bare optional identity and a RecordingStart, which
  // must agree.
  for (const auto& c : cases) {
    FieldProbe probe = textField();
    c.change(probe);
    EXPECT_EQ(IP::decide(probe, c.focusAtStart), c.expected) << c.name;
    EXPECT_EQ(IP::decide(probe, RecordingStart{c.focusAtStart}), c.expected) << c.name;
  }
}

TEST(InsertionPlanner, InsertionTookEffect) {
  using S = std::optional<std::string>;
  // An unreadable value before or after counts as success. Otherwise the text must have changed
  // and contain the inserted text, with surrounding whitespace trimmed, compared case-sensitively.
  const struct {
    S before, after;
    const char* inserted;
    bool expected;
  } cases[] = {
      {"abc", std::nullopt, "x", true},          // unreadable after the write
      {std::nullopt, "abc", "x", true},          // unreadable before
      {"hello", "hello", "world", false},        // nothing changed
      {"hello", "hello", "", false},
      {"hello", "hello world", "world ", true},  // trailing space trimmed before the search
      {"hello", "hello world", "\n world\t", true},
      {"hello", "hello World", "world", false},  // case-sensitive
      {"hello", "help", "world", false},         // changed, but not by our text
      {"caf\xC3\xA9", "cafe\xCC\x81", "x", false},  // the same text, differently composed
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IP::insertionTookEffect(c.before, c.after, c.inserted), c.expected)
        << c.before.value_or("<none>") << " -> " << c.after.value_or("<none>");
  }
}

TEST(InsertionPlanner, SelectionTookEffect) {
  // The range read back must equal the requested location and length exactly, and an unreadable
  // range fails.
  EXPECT_TRUE(IP::selectionTookEffect({3, 4}, TextRange{3, 4}));
  EXPECT_FALSE(IP::selectionTookEffect({3, 4}, TextRange{3, 5}));
  EXPECT_FALSE(IP::selectionTookEffect({3, 4}, TextRange{4, 4}));
  EXPECT_FALSE(IP::selectionTookEffect({3, 4}, std::nullopt));
}

TEST(InsertionPlanner, EditRoute) {
  // An edit needs a known span location and a settable selection range. Accessibility is then used
  // only when the span was inserted that way and its text is still settable; every other case
  // selects and then pastes.
  const struct {
    std::optional<std::int64_t> location;
    InsertionMethod method;
    bool rangeSettable, textSettable;
    EditRoute expected;
  } cases[] = {
      {std::nullopt, InsertionMethod::accessibility, true, true, EditRoute::unsupported},
      {5, InsertionMethod::accessibility, false, true, EditRoute::unsupported},
      {5, InsertionMethod::accessibility, true, true, EditRoute::accessibility},
      {5, InsertionMethod::accessibility, true, false, EditRoute::selectThenPaste},
      {5, InsertionMethod::paste, true, true, EditRoute::selectThenPaste},
  };
  for (const auto& c : cases) {
    FieldProbe probe = textField();
    probe.selectedRangeSettable = c.rangeSettable;
    probe.selectedTextSettable = c.textSettable;
    const Span span{here, c.location, "text", c.method, true};
    EXPECT_EQ(IP::editRoute(probe, span), c.expected);
  }
}

}  // namespace

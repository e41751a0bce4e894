/*
 * Tests SpanTracker together with SelectionTarget and EditFallback. SpanTracker remembers the span
 * last written into a field, plans edits against it as SpanEdit values and keeps an undo history
 * that commit advances. SelectionTarget decides when a selection replaces the tracked span, and
 * EditFallback decides when a failed command is typed as dictation. Session plays the controller:
 * it parses the words, adopts a selection or re-anchors the tracked span in the field's current
 * value, asks for a plan, writes the edit into a FakeField, then commits it. All ranges count
 * UTF-16 units, which is why the texts carry emoji and combining marks.
 */
#include "DorvikCore/SpanTracker.hpp"

#include <gtest/gtest.h>

#include "DorvikCore/CommandParser.hpp"
#include "DorvikCore/EditFallback.hpp"
#include "DorvikCore/SelectionTarget.hpp"
#include "Platform/Text/UnicodeText.hpp"

using namespace dorvik;
namespace UT = platform::UnicodeText;

namespace {

// Two identities that differ only in their second value, used to check that a span of one field is
// never applied to another.
const FieldIdentity kField{42, 7};
const FieldIdentity kOtherField{42, 8};
const PhraseTables kEnglish = CommandPhrasebook::active("en");

// A dictated span in kField. Passing no location makes plans that need a range fail with
// unsupportedField, as PlansFailWithoutAUsableSpan checks.
Span dictated(std::string text, std::optional<std::int64_t> location = 0) {
  return Span{kField, location, std::move(text), InsertionMethod::accessibility, true};
}

// std::get throws if the plan holds the other alternative, so a wrong kind of outcome fails the
// test instead of being compared.
EditError errorOf(const SpanTracker::Plan& plan) { return std::get<EditError>(plan); }
SpanEdit editOf(const SpanTracker::Plan& plan) { return std::get<SpanEdit>(plan); }

// A text field as the platform keeps it: a value addressed in UTF-16 units.
struct FakeField {
  std::string value;

  void replace(TextRange range, const std::string& text) {
    // UTF-16 offsets are converted to byte offsets. An offset that falls inside a character has
    // none and fails the test; the ASSERT returns only from replace.
    const auto begin = UT::byteOffset(value, range.location);
    const auto end = UT::byteOffset(value, range.location + range.length);
    ASSERT_TRUE(begin && end) << "range off character boundaries";
    value.replace(*begin, *end - *begin, text);
  }
  std::int64_t length() const { return UT::utf16Length(value); }
};

// The controller's handling of one utterance: adopt a selection, re-anchor, plan, write and
// commit, or fall back to dictation.
class Session {
 public:
  explicit Session(PhraseTables languages) : languages_(std::move(languages)) {}

  FakeField field;
  SpanTracker tracker;
  std::optional<TextRange> selection;

  void dictate(const std::string& text) {
    // New text is appended at the end, and the insertion is recorded at the field's UTF-16 length
    // before it, as an insertion at the caret would be.
    const std::int64_t at = field.length();
    field.replace({at, 0}, text);
    tracker.recordInsertion(Span{kField, at, text, InsertionMethod::accessibility, true});
  }

  // The outcome: the edit written, the error reported, or "dictated" when the words were typed.
  std::variant<SpanEdit, EditError, std::string> say(const std::string& words) {
    // Words that parse to no command are typed as dictation.
    const Utterance utterance = CommandParser::parse(words, languages_);
    if (!utterance.command()) {
      dictate(words);
      return "dictated";
    }
    const EditCommand& command = *utterance.command();
    // The probe carries the test's selection and the field's whole value, so SelectionTarget sees
    // what is actually in the field.
    const FieldProbe probe{kField, std::nullopt, "AXTextArea", std::nullopt, true, true, selection, field.value};
    const std::optional<Span> selected = SelectionTarget::span(probe);
    // A readable selection becomes the target when shouldAdopt agrees. Otherwise a tracked span of
    // this field must still be found in the current value. If re-anchoring fails, the command is
    // refused rather than applied at a stale range.
    if (selected && SelectionTarget::shouldAdopt(*selected, command, tracker.span())) {
      tracker.recordInsertion(*selected);
    } else if (tracker.span() && tracker.span()->field == kField && !tracker.reanchor(kField, field.value)) {
      return EditError::spanLost();
    }
    const SpanTracker::Plan plan = tracker.plan(command, kField, languages_);
    if (const auto* edit = std::get_if<SpanEdit>(&plan)) {
      // The field is written before commit, so the tracker's history matches what the field holds.
      field.replace(edit->range, edit->replacement);
      tracker.commit(*edit);
      return *edit;
    }
    const EditError error = std::get<EditError>(plan);
    // The last argument tells EditFallback whether a non-empty selection exists. Only when it
    // allows it are the words typed instead.
    if (EditFallback::dictatesInstead(command, error, tracker.span(), selection && selection->length > 0)) {
      dictate(words);
      return "dictated";
    }
    return error;
  }

 private:
  PhraseTables languages_;
};

// One session of dictation and spoken edits in a field that holds emoji and combining marks,
// with Polish and English commands active.
TEST(SpanTrackerSession, DictateEditUndoReanchorAdoptAndFallBack) {
  Session s(CommandPhrasebook::active("pl"));
  s.field.value = "\xF0\x9F\x98\x80 Note: ";  // an emoji (two UTF-16 units), then 7 units
  const std::string cafe = "cafe\xCC\x81";   // "e" + combining acute
  s.dictate("I have 2 cats, a " + cafe + " \xF0\x9F\x90\x88 and ksi\xC4\x85\xC5\xBCki. We leave at noon. See you");
  // 2 units of emoji plus 7 units of text put the dictation at unit 9.
  ASSERT_EQ(s.tracker.span()->location, 9);
  // The field text before the dictation, used to build every expected value.
  const std::string prefix = s.field.value.substr(0, s.field.value.find("I have"));

  // A number spoken as a word finds the digit and writes a digit.
  auto outcome = s.say("Change two to three.");
  ASSERT_TRUE(std::holds_alternative<SpanEdit>(outcome));
  const SpanEdit first = std::get<SpanEdit>(outcome);
  EXPECT_EQ(first.range.location, 9);
  // A change replaces the whole span, not only the word, so the range covers the span's full
  // length.
  EXPECT_EQ(first.range.length, UT::utf16Length("I have 2 cats, a " + cafe + " \xF0\x9F\x90\x88 and ksi\xC4\x85\xC5\xBCki. We leave at noon. See you"));
  EXPECT_EQ(first.kind, SpanEdit::Kind::change);
  EXPECT_EQ(s.field.value, prefix + "I have 3 cats, a " + cafe + " \xF0\x9F\x90\x88 and ksi\xC4\x85\xC5\xBCki. We leave at noon. See you");

  // The Polish stem pass finds an inflected form of the spoken word.
  outcome = s.say("zmie\xC5\x84 ksi\xC4\x85\xC5\xBCka na zeszyty");
  ASSERT_TRUE(std::holds_alternative<SpanEdit>(outcome));
  // The Polish change phrase carries the base form, and the stem pass replaces the inflected word
  // in the field.
  EXPECT_EQ(s.field.value, prefix + "I have 3 cats, a " + cafe + " \xF0\x9F\x90\x88 and zeszyty. We leave at noon. See you");

  const std::string beforeWordDelete = s.field.value;
  s.say("Delete the last word");
  EXPECT_EQ(s.field.value, prefix + "I have 3 cats, a " + cafe + " \xF0\x9F\x90\x88 and zeszyty. We leave at noon. See");
  const std::string beforeSentenceDelete = s.field.value;
  s.say("delete last sentence");
  EXPECT_EQ(s.field.value, prefix + "I have 3 cats, a " + cafe + " \xF0\x9F\x90\x88 and zeszyty. We leave at noon.");
  const std::string beforeCapitalise = s.field.value;
  s.say("Capitalize that!");
  EXPECT_EQ(s.field.value, prefix + "I Have 3 Cats, A Cafe\xCC\x81 \xF0\x9F\x90\x88 And Zeszyty. We Leave At Noon.");

  // Three undos walk back through the history; the span keeps its start.
  for (const std::string& expected : {beforeCapitalise, beforeSentenceDelete, beforeWordDelete}) {
    // Each undo restores the text from before one edit, latest first. Its range begins at 9
    // because the span never moved.
    outcome = s.say("undo");
    ASSERT_TRUE(std::holds_alternative<SpanEdit>(outcome));
    EXPECT_EQ(std::get<SpanEdit>(outcome).kind, SpanEdit::Kind::undoEdit);
    EXPECT_EQ(std::get<SpanEdit>(outcome).range.location, 9);
    EXPECT_EQ(s.field.value, expected);
  }

  // The user types in front of the span: it is found again and edited where it now is.
  const std::string typed = "Hi \xF0\x9F\x91\x8B\xF0\x9F\x8F\xBD ";  // waving hand + skin tone: 4 units
  // Text is typed into the field without telling the tracker, so the next command must re-anchor
  // the span.
  s.field.value = typed + s.field.value;
  outcome = s.say("change cats to dogs");
  ASSERT_TRUE(std::holds_alternative<SpanEdit>(outcome));
  // "Hi " is 3 units, the hand with its modifier 4 and the space 1, which makes 8, so the span
  // moves from 9 to 17.
  EXPECT_EQ(std::get<SpanEdit>(outcome).range.location, 9 + 8);
  EXPECT_EQ(s.tracker.span()->location, 17);
  EXPECT_EQ(s.field.value, typed + prefix + "I have 3 dogs, a " + cafe + " \xF0\x9F\x90\x88 and zeszyty. We leave at noon. See you");

  // Scratch removes the whole span; nothing is left to undo.
  outcome = s.say("Scratch that.");
  ASSERT_TRUE(std::holds_alternative<SpanEdit>(outcome));
  // Scratch is planned as undoInsertion over the whole span, after which the tracker forgets the
  // span.
  EXPECT_EQ(std::get<SpanEdit>(outcome).kind, SpanEdit::Kind::undoInsertion);
  EXPECT_EQ(s.field.value, typed + prefix);
  EXPECT_EQ(s.tracker.span(), std::nullopt);
  EXPECT_EQ(std::get<EditError>(s.say("undo")), EditError::nothingToUndo());

  // A change with nothing dictated is typed as dictation.
  EXPECT_EQ(std::get<std::string>(s.say("change teh to the")), "dictated");
  // With no span the change fails with noSpan, and EditFallback types the words at the end of the
  // field.
  EXPECT_EQ(s.field.value, typed + prefix + "change teh to the");

  // A selection of "Note" becomes the target; undo then restores it, and once more has nothing.
  const std::int64_t note = UT::utf16Offset(s.field.value, s.field.value.find("Note"));
  // The typed prefix is 8 units, and the emoji plus a space is 3, so "Note" starts at unit 11.
  EXPECT_EQ(note, 8 + 3);
  s.selection = TextRange{note, 4};
  outcome = s.say("change note to memo");
  ASSERT_TRUE(std::holds_alternative<SpanEdit>(outcome));
  EXPECT_EQ(std::get<SpanEdit>(outcome).range, (TextRange{note, 4}));
  EXPECT_EQ(s.field.value, typed + "\xF0\x9F\x98\x80 Memo: change teh to the");
  // The adopted selection is recorded as not dictated.
  EXPECT_FALSE(s.tracker.span()->dictated);
  s.selection = TextRange{note, 4};  // the same range: the tracked span stays the target
  s.say("undo");
  // Undo restores the original word. The adopted span had no dictation behind it, so the next undo
  // finds nothing.
  EXPECT_EQ(s.field.value, typed + "\xF0\x9F\x98\x80 Note: change teh to the");
  EXPECT_EQ(std::get<EditError>(s.say("undo")), EditError::nothingToUndo());
  // No fall-back on an adopted selection, nor while a selection is active.
  EXPECT_EQ(std::get<EditError>(s.say("change xyz to abc")), EditError::notFound("xyz"));
}

TEST(SpanTracker, UndoRemovesTheDictationAfterItsChanges) {
  SpanTracker tracker;
  tracker.recordInsertion(dictated("a", 3));
  // Each planned replacement covers the whole span and is committed, so the history holds "a" and
  // then "b".
  for (const char* next : {"b", "c"}) tracker.commit(editOf(tracker.planReplacement(next, kField)));
  const std::vector<std::pair<std::string, SpanEdit::Kind>> undos{
      {"b", SpanEdit::Kind::undoEdit}, {"a", SpanEdit::Kind::undoEdit}, {"", SpanEdit::Kind::undoInsertion}};
  for (const auto& [replacement, kind] : undos) {
    const SpanEdit edit = editOf(tracker.plan(EditCommand::undo(), kField, kEnglish));
    // Every text is one unit long at location 3, so each undo has range {3,1}. The last undo
    // removes the dictation itself as undoInsertion with an empty replacement.
    EXPECT_EQ(edit, (SpanEdit{kField, TextRange{3, 1}, replacement, kind}));
    tracker.commit(edit);
  }
  // After the insertion is undone, the span is forgotten, so undo and scratch both fail.
  EXPECT_EQ(tracker.span(), std::nullopt);
  EXPECT_EQ(errorOf(tracker.plan(EditCommand::undo(), kField, kEnglish)), EditError::nothingToUndo());
  EXPECT_EQ(errorOf(tracker.plan(EditCommand::scratchThat(), kField, kEnglish)), EditError::noSpan());
}

TEST(SpanTracker, PlansFailWithoutAUsableSpan) {
  SpanTracker tracker;
  // An empty tracker has no span to replace.
  EXPECT_EQ(errorOf(tracker.planReplacement("x", kField)), EditError::noSpan());
  tracker.recordInsertion(dictated("hello"));
  // A span in another field is reported as spanLost, not noSpan.
  EXPECT_EQ(errorOf(tracker.plan(EditCommand::undo(), kOtherField, kEnglish)), EditError::spanLost());
  EXPECT_EQ(errorOf(tracker.planReplacement("x", kOtherField)), EditError::spanLost());
  EXPECT_EQ(errorOf(tracker.plan(EditCommand::change({{"bye", "x"}}), kField, kEnglish)), EditError::notFound("bye"));
  EXPECT_EQ(errorOf(tracker.plan(EditCommand::rewrite("x"), kField, kEnglish)), EditError::unsupportedField());
  // recordInsertion replaces the tracked span, so this whitespace span is what deleteLastWord
  // sees.
  tracker.recordInsertion(dictated(" ", 0));
  EXPECT_EQ(errorOf(tracker.plan(EditCommand::deleteLastWord(), kField, kEnglish)), EditError::emptySpan());
  tracker.recordInsertion(dictated("hello", std::nullopt));
  // Without a location nothing can be written, so plans that need a range give unsupportedField.
  EXPECT_EQ(errorOf(tracker.plan(EditCommand::scratchThat(), kField, kEnglish)), EditError::unsupportedField());
  EXPECT_EQ(errorOf(tracker.planReplacement("x", kField)), EditError::unsupportedField());
  EXPECT_TRUE(tracker.reanchor(kField, std::nullopt));  // nothing to check without a location

  // A selection adopted as target (not dictated) has nothing to undo, but can be scratched.
  tracker.recordInsertion(Span{kField, 2, "sel", InsertionMethod::paste, false});
  // A span that was not dictated has no insertion to undo.
  EXPECT_EQ(errorOf(tracker.plan(EditCommand::undo(), kField, kEnglish)), EditError::nothingToUndo());
  EXPECT_EQ(editOf(tracker.plan(EditCommand::scratchThat(), kField, kEnglish)),
            (SpanEdit{kField, TextRange{2, 3}, "", SpanEdit::Kind::undoInsertion}));
  // Committing an edit of another field changes nothing.
  const SpanTracker before = tracker;
  // SpanTracker is copied and compared whole, so this checks that neither span nor history
  // changed.
  tracker.commit(SpanEdit{kOtherField, TextRange{0, 0}, "", SpanEdit::Kind::undoInsertion});
  EXPECT_EQ(tracker, before);
}

TEST(SpanTracker, ReanchorsOnlyToAUniqueOccurrence) {
  const std::string emoji = "\xF0\x9F\x98\x80";
  struct Case {
    std::optional<std::string> value;
    bool found;
    std::optional<std::int64_t> location;  // absent: the span is forgotten
  };
  const Case cases[] = {
      {emoji + "ab", true, 2},                        // still where it was
      {"x" + emoji + "ab", true, 3},                  // moved once
      {"ab " + emoji + "ab", false, std::nullopt},    // twice
      {"aab", true, 1},                               // the old place now holds "ab" shifted
      {"aaa", false, std::nullopt},                   // gone
      {std::nullopt, false, 2},                       // unreadable: kept as it was
      {"xabab", false, std::nullopt},                 // twice, neither at the old place
  };
  for (const Case& c : cases) {
    SpanTracker tracker;
    tracker.recordInsertion(dictated("ab", 2));
    tracker.commit(editOf(tracker.planReplacement("ab", kField)));  // a history to keep
    // reanchor succeeds when the text occurs exactly once and moves the span there. When the text
    // is missing or occurs more than once, it returns false and the span is forgotten. An
    // unreadable value returns false but keeps the span as it was.
    EXPECT_EQ(tracker.reanchor(kField, c.value), c.found) << c.value.value_or("(unreadable)");
    EXPECT_EQ(tracker.span() ? tracker.span()->location : std::nullopt, c.location);
  }
  SpanTracker overlapping;
  overlapping.recordInsertion(dictated("aba", 9));
  // Overlapping occurrences still count as two.
  EXPECT_FALSE(overlapping.reanchor(kField, "ababa"));  // occurrences at 0 and 2 overlap
  SpanTracker other;
  other.recordInsertion(dictated("ab", 0));
  // A different field is never matched, but the span is kept for its own field.
  EXPECT_FALSE(other.reanchor(kOtherField, "ab"));
  EXPECT_TRUE(other.span());
}

TEST(SpanTracker, RewriteNeedsTheSpanItWasAskedFor) {
  SpanTracker tracker;
  const Span target = dictated("old text", 4);
  tracker.recordInsertion(target);
  // The target text is looked up in the value: "old text" after "abc " gives {4,8}, and at the
  // start it gives {0,8}.
  EXPECT_EQ(editOf(tracker.planRewrite("new text", target, kField, "abc old text")),
            (SpanEdit{kField, TextRange{4, 8}, "new text", SpanEdit::Kind::change}));
  EXPECT_EQ(errorOf(tracker.planRewrite("x", target, kOtherField, "abc old text")), EditError::spanLost());
  EXPECT_EQ(editOf(tracker.planRewrite("x", target, kField, "old text")).range, (TextRange{0, 8}));  // moved
  tracker.recordInsertion(dictated("newer", 12));  // the user dictated again meanwhile
  // Once a newer span is recorded, the earlier target is no longer the tracked span, so the
  // rewrite is refused.
  EXPECT_EQ(errorOf(tracker.planRewrite("x", target, kField, "abc old text")), EditError::spanLost());
}

TEST(SelectionTarget, TakesOnlyAReadableNonEmptySelection) {
  const std::string value = "a\xF0\x9F\x98\x80" "bc";
  FieldProbe probe{kField, std::nullopt, "AXTextField", std::nullopt, true, true, TextRange{1, 3}, value};
  // The range {1,3} covers the emoji's 2 units and "b", and gives a span that is not dictated.
  EXPECT_EQ(SelectionTarget::span(probe), (Span{kField, 1, "\xF0\x9F\x98\x80" "b", InsertionMethod::accessibility, false}));
  const auto with = [&](auto change) {
    FieldProbe p = probe;
    change(p);
    return SelectionTarget::span(p);
  };
  // Empty, past-the-end, negative, overflowing and emoji-splitting ranges all give nothing. So do
  // a secure field named by role or subrole, a missing value and a missing field.
  EXPECT_FALSE(with([](FieldProbe& p) { p.selectedRange = TextRange{1, 0}; }));
  EXPECT_FALSE(with([](FieldProbe& p) { p.selectedRange = TextRange{3, 3}; }));  // past the end
  EXPECT_FALSE(with([](FieldProbe& p) { p.selectedRange = TextRange{-1, 2}; }));
  EXPECT_FALSE(with([](FieldProbe& p) { p.selectedRange = TextRange{1, INT64_MAX}; }));
  EXPECT_FALSE(with([](FieldProbe& p) { p.selectedRange = TextRange{2, 1}; }));  // splits the emoji
  EXPECT_FALSE(with([](FieldProbe& p) { p.subrole = "AXSecureTextField"; }));
  EXPECT_FALSE(with([](FieldProbe& p) { p.role = "AXSecureTextField"; }));
  EXPECT_FALSE(with([](FieldProbe& p) { p.value.reset(); }));
  EXPECT_FALSE(with([](FieldProbe& p) { p.field.reset(); }));

  const Span selection = *SelectionTarget::span(probe);
  Span tracked = selection;
  tracked.dictated = true;
  // A selection equal to the tracked span is not adopted, and undo never adopts a selection when
  // nothing is tracked.
  EXPECT_FALSE(SelectionTarget::shouldAdopt(selection, EditCommand::capitaliseThat(), tracked));  // same range
  EXPECT_FALSE(SelectionTarget::shouldAdopt(selection, EditCommand::undo(), std::nullopt));
  // Scratch adopts the selection when nothing is tracked, when the tracked span has no location,
  // and when it belongs to another field.
  EXPECT_TRUE(SelectionTarget::shouldAdopt(selection, EditCommand::scratchThat(), std::nullopt));
  tracked.location = std::nullopt;
  EXPECT_TRUE(SelectionTarget::shouldAdopt(selection, EditCommand::scratchThat(), tracked));
  tracked = selection;
  tracked.field = kOtherField;
  EXPECT_TRUE(SelectionTarget::shouldAdopt(selection, EditCommand::scratchThat(), tracked));
}

TEST(EditFallback, OnlyChangesWithoutASelectionFallBack) {
  const EditCommand change = EditCommand::change({{"a", "b"}});
  const Span spoken = dictated("text");
  Span adopted = spoken;
  adopted.dictated = false;
  // A change with notFound falls back only when the tracked span was dictated and no selection
  // exists.
  EXPECT_TRUE(EditFallback::dictatesInstead(change, EditError::notFound("a"), spoken, false));
  EXPECT_FALSE(EditFallback::dictatesInstead(change, EditError::notFound("a"), adopted, false));
  EXPECT_FALSE(EditFallback::dictatesInstead(change, EditError::notFound("a"), spoken, true));
  // noSpan falls back only when nothing is tracked, and only for a change command.
  EXPECT_TRUE(EditFallback::dictatesInstead(change, EditError::noSpan(), std::nullopt, false));
  EXPECT_FALSE(EditFallback::dictatesInstead(change, EditError::noSpan(), spoken, false));
  EXPECT_FALSE(EditFallback::dictatesInstead(EditCommand::scratchThat(), EditError::noSpan(), std::nullopt, false));
  // No other error makes a change fall back.
  for (const EditError& error : {EditError::nothingToUndo(), EditError::spanLost(), EditError::emptySpan(),
                                 EditError::unsupportedField()})
    EXPECT_FALSE(EditFallback::dictatesInstead(change, error, spoken, false));
}

}  // namespace

/*
 * Checks the value types used to edit dictated text: a Span's range in UTF-16 units, the equality
 * of Span, SpanEdit, EditError and Utterance, and the EditError messages.
 */
#include <gtest/gtest.h>

#include "DorvikCore/EditError.hpp"
#include "DorvikCore/Span.hpp"
#include "DorvikCore/SpanEdit.hpp"
#include "DorvikCore/Utterance.hpp"

using namespace dorvik;

namespace {

// range() is nullopt until a location is set, then its length is counted in UTF-16 units: "hello"
// gives 5, and "a" followed by one four-byte UTF-8 character gives 1 + 2 = 3.
TEST(Span, RangeCountsUtf16Units) {
  Span span{FieldIdentity{1, 2}, std::nullopt, "hello", InsertionMethod::accessibility, true};
  EXPECT_EQ(span.range(), std::nullopt);
  span.location = 5;
  EXPECT_EQ(span.range(), (TextRange{5, 5}));
  span.text = "a\xF0\x9F\x98\x80";
  EXPECT_EQ(span.range(), (TextRange{5, 3}));
}

// The two texts are the same word in precomposed and decomposed form, so equality compares
// canonical text, while the dictated flag still counts.
TEST(Span, EqualityCoversEveryFieldAndCanonicalText) {
  const Span a{FieldIdentity{1, 2}, 0, "caf\xC3\xA9", InsertionMethod::paste, true};
  Span b = a;
  b.text = "cafe\xCC\x81";
  EXPECT_EQ(a, b);
  b.dictated = false;
  EXPECT_NE(a, b);
}

TEST(EditError, EqualityAndMessages) {
  EXPECT_EQ(EditError::notFound("a"), EditError::notFound("a"));
  EXPECT_NE(EditError::notFound("a"), EditError::notFound("b"));
  EXPECT_EQ(EditError::notFound("").message(), "Couldn't find \u201C\u201D in the last dictation");
  // The message quotes the missing text, even when it is empty.
  EXPECT_NE(EditError::noSpan(), EditError::spanLost());
  EXPECT_STREQ(EditError::noSpan().what(), "Nothing dictated yet to edit");
}

TEST(Utterance, DictationOfACommandWordIsNotTheCommand) {
  // A dictated word that names a command stays dictation, so the two utterances must not compare
  // equal.
  EXPECT_NE(Utterance::dictation("undo"), Utterance::command(EditCommand::undo()));
  EXPECT_EQ(Utterance::command(EditCommand::change({{"teh", "the"}})),
            Utterance::command(EditCommand::change({{"teh", "the"}})));
  EXPECT_NE(Utterance::command(EditCommand::rewrite("a")), Utterance::command(EditCommand::rewrite("b")));
}

TEST(SpanEdit, EqualityCoversKind) {
  const SpanEdit a{FieldIdentity{1, 2}, TextRange{0, 3}, "abc", SpanEdit::Kind::change};
  SpanEdit b = a;
  EXPECT_EQ(a, b);
  b.kind = SpanEdit::Kind::undoEdit;
  EXPECT_NE(a, b);
}

}  // namespace

// Any transcript through the text road with any small vocabulary: nothing may crash or hang,
// the fast vocabulary matcher must write what the single expression writes, and what a
// terminal receives holds no line break, tab or control character.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "DorvikCore/CommandPhrasebook.hpp"
#include "DorvikCore/SpanTracker.hpp"
#include "DorvikCore/TranscriptPipeline.hpp"
#include "DorvikCore/Vocabulary.hpp"
#include "DorvikCoreTests/VocabularyReference.hpp"
#include "Platform/Text/UnicodeText.hpp"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

// One application of each kind; the last is a terminal.
const std::optional<std::string> applications[] = {std::nullopt, "com.tinyspeck.slackmacgap", "com.apple.dt.Xcode",
                                                   "io.alacritty"};

bool typesSafelyIntoATerminal(std::string_view text) {
  namespace UT = platform::UnicodeText;
  std::size_t offset = 0;
  while (offset < text.size()) {
    const char32_t c = UT::decode(text, offset);
    if (UT::isNewline(c) || UT::isControl(c)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace dorvik;
  FuzzedDataProvider input(data, size);
  const auto& tables = CommandPhrasebook::all();
  const CommandPhrases& language = tables[input.ConsumeIntegralInRange<std::size_t>(0, tables.size() - 1)];
  const PhraseTables languages = CommandPhrasebook::active(language.code);
  const Vocabulary vocabulary = Vocabulary::parse(input.ConsumeRandomLengthString(2048)).vocabulary;
  const std::optional<std::string>& application = applications[input.ConsumeIntegralInRange<std::size_t>(0, 3)];
  std::optional<std::string> before;
  if (input.ConsumeBool()) before = input.ConsumeRandomLengthString(64);
  const std::string transcript = input.ConsumeRemainingBytesAsString();

  // The single expression is slow to build for many rules; a few suffice to compare.
  if (vocabulary.rules().size() <= 16)
    check(vocabulary.apply(transcript) == testing::SingleExpressionVocabulary(vocabulary).apply(transcript));

  const TranscriptPipeline pipeline(vocabulary, true, true, true, std::string(language.code));
  const std::optional<std::string> text = pipeline.prepare(transcript);
  if (!text) return 0;
  const Utterance utterance = pipeline.utterance(*text, true);
  if (const std::string* dictation = utterance.dictation()) {
    check(*dictation == *text);
    const std::string rendered = pipeline.render(*text, AppCategory::of(application), application, before);
    check(!AppCategory::isTerminal(application) || typesSafelyIntoATerminal(rendered));
    return 0;
  }
  // The command planned against the raw transcript as the last dictation: any edit covers
  // exactly the span, and committing it keeps the tracker consistent.
  const FieldIdentity field{1, 2};
  SpanTracker tracker;
  tracker.recordInsertion(Span{field, 3, transcript, InsertionMethod::paste, true});
  const SpanTracker::Plan plan = tracker.plan(*utterance.command(), field, languages);
  if (const auto* edit = std::get_if<SpanEdit>(&plan)) {
    check(edit->range == *tracker.span()->range());
    tracker.commit(*edit);
    if (tracker.span()) check(tracker.span()->text == edit->replacement);
  }
  return 0;
}

// Any transcript through the text road with any small vocabulary: nothing may crash or hang,
// and the fast vocabulary matcher must write what the single expression writes.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "DorvikCore/CommandParser.hpp"
#include "DorvikCore/CommandPhrasebook.hpp"
#include "DorvikCore/SpanTracker.hpp"
#include "DorvikCore/TextCleanup.hpp"
#include "DorvikCore/TextNormaliser.hpp"
#include "DorvikCore/Vocabulary.hpp"
#include "DorvikCoreTests/VocabularyReference.hpp"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace dorvik;
  FuzzedDataProvider input(data, size);
  const auto& tables = CommandPhrasebook::all();
  const CommandPhrases& language = tables[input.ConsumeIntegralInRange<std::size_t>(0, tables.size() - 1)];
  const PhraseTables languages = CommandPhrasebook::active(language.code);
  const Vocabulary vocabulary = Vocabulary::parse(input.ConsumeRandomLengthString(2048)).vocabulary;
  const std::string transcript = input.ConsumeRemainingBytesAsString();

  // The single expression is slow to build for many rules; a few suffice to compare.
  if (vocabulary.rules().size() <= 16)
    check(vocabulary.apply(transcript) == testing::SingleExpressionVocabulary(vocabulary).apply(transcript));

  const std::optional<std::string> cleaned = TextNormaliser::clean(transcript);
  if (!cleaned) return 0;
  std::string text = TextCleanup::removeFillers(*cleaned, languages);
  text = vocabulary.apply(text);
  const Utterance utterance = CommandParser::parse(text, languages);
  if (const std::string* dictation = utterance.dictation()) {
    check(*dictation == text);
    TextCleanup::applySpokenBreaks(text, languages);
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

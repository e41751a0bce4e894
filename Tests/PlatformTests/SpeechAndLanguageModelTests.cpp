/*
 * Checks that the system speech recognizer and the system language model report themselves absent
 * on Linux and fail when used. It also checks that the in-memory recognizer hands back the results
 * its script returns, in order, and records each analysis. The in-memory model echoes prompts and
 * logs each request with its session number and instructions.
 */
#include <gtest/gtest.h>

#include "Platform/LanguageModel/InMemoryLanguageModel.hpp"
#include "Platform/LanguageModel/LanguageModelErrors.hpp"
#include "Platform/LanguageModel/SystemLanguageModel.hpp"
#include "Platform/SpeechRecognizer/InMemorySpeechRecognizer.hpp"
#include "Platform/SpeechRecognizer/SpeechRecognizerError.hpp"
#include "Platform/SpeechRecognizer/SystemSpeechRecognizer.hpp"
#include "Support/ExpectError.hpp"

namespace {

using namespace platform;

TEST(SystemSpeechRecognizer, LinuxHasNone) {
  const auto recognizer = SystemSpeechRecognizer::shared();
  // shared returns the same instance on each call.
  EXPECT_EQ(recognizer, SystemSpeechRecognizer::shared());
  EXPECT_FALSE(recognizer->isAvailable());
  EXPECT_TRUE(recognizer->installedLocales().empty());
  EXPECT_TRUE(recognizer->supportedLocales().empty());
  // No preferred audio format exists, so the optional is empty.
  EXPECT_FALSE(recognizer->bestAvailableAudioFormat("en_US", SpeechTranscriberPreset::transcription));
  EXPECT_THROW(recognizer->analyze("en_US", SpeechTranscriberPreset::transcription, {}, [](const auto&) {}),
               SpeechRecognizerError);
}

TEST(SystemLanguageModel, LinuxHasNone) {
  const auto model = SystemLanguageModel::shared();
  EXPECT_EQ(model->availability(), LanguageModelAvailability::unavailable(LanguageModelUnavailableReason::deviceNotEligible));
  // expectError yields the given member of the thrown error, here its kind, for comparison.
  EXPECT_EQ(testsupport::expectError<LanguageModelGenerationError>(
                [&] { model->makeSession("Be brief.")->respond("Hello", {}); }, &LanguageModelGenerationError::kind),
            LanguageModelGenerationError::Kind::modelUnavailable);
}

TEST(InMemorySpeechRecognizer, HandsTheScriptsResultsInOrder) {
  InMemorySpeechRecognizer recognizer;
  // The default format is 16 kHz, one channel, 32-bit float.
  EXPECT_EQ(recognizer.bestAvailableAudioFormat("en_US", SpeechTranscriberPreset::transcription),
            AudioFormat::make(AudioCommonFormat::pcmFormatFloat32, 16000, 1, false));
  recognizer.setScript([](const InMemorySpeechRecognizer::Analysis& analysis) {
    // The script returns the analysis locale as the first result, then "done" flagged true.
    return std::vector<SpeechTranscriptionResult>{{analysis.locale, false}, {"done", true}};
  });
  std::vector<SpeechTranscriptionResult> results;
  recognizer.analyze("fr_FR", SpeechTranscriberPreset::transcription, {},
                     [&](const SpeechTranscriptionResult& r) { results.push_back(r); });
  EXPECT_EQ(results, (std::vector<SpeechTranscriptionResult>{{"fr_FR", false}, {"done", true}}));
  // Each analyze call is recorded with the locale it was given.
  ASSERT_EQ(recognizer.analyses().size(), 1u);
  EXPECT_EQ(recognizer.analyses()[0].locale, "fr_FR");
}

TEST(InMemoryLanguageModel, SessionsKeepTheirInstructions) {
  InMemoryLanguageModel model;
  auto first = model.makeSession("one");
  auto second = model.makeSession("two");
  // A session answers by echoing the prompt.
  EXPECT_EQ(second->respond("b", {}), "b");
  EXPECT_EQ(first->respond("a", {}), "a");
  const auto requests = model.requests();
  ASSERT_EQ(requests.size(), 2u);
  // Requests are logged in call order, and sessions are numbered by creation, so the second
  // session is 2 even though it answered first.
  EXPECT_EQ(requests[0].session, 2);
  EXPECT_EQ(requests[0].instructions, "two");
  EXPECT_EQ(requests[1].session, 1);
  EXPECT_EQ(requests[1].instructions, "one");
}

}  // namespace

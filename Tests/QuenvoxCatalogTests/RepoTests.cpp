/*
 * Checks the Repo enumeration against a hand-written table of its expected name, local folder and
 * optional subpath, in declaration order. It also checks the mappings derived from those fields:
 * the raw value, the remote path, the revision and parsing back from the raw value. One test
 * verifies the folder rule, that a folder is the name without "-coreml" except in two listed
 * exception sets. A final test covers the raw values and encoder file names of
 * ParakeetEncoderPrecision.
 */
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

#include "Quenvox/ParakeetEncoderPrecision.hpp"
#include "Quenvox/Repo.hpp"

namespace quenvox {
namespace {

// An empty subPath marks a repository that sits at the root of its remote repository. A set
// subPath is the part of the name after the first '/'.
struct RepoRow {
  Repo repo;
  const char* name;
  const char* folder;
  std::optional<std::string> subPath;
};

// The expected table, written out independently of the code's own table.
const std::vector<RepoRow>& expectedRows() {
  // The rows must follow the order of allRepos(), because the first test compares them by index.
  // Adding a Repo case means inserting a row at the same position and updating both counts of 45.
  static const std::vector<RepoRow> rows{
      {Repo::brindle, "brindle-coreml", "brindle", {}},
      {Repo::vad, "silero-vad-coreml", "silero-vad", {}},
      {Repo::parakeetV3, "parakeet-tdt-0.6b-v3-coreml", "parakeet-tdt-0.6b-v3", {}},
      {Repo::parakeetRedux, "parakeet-redux-coreml", "parakeet-redux", {}},
      {Repo::parakeetUltra, "parakeet-ultra-coreml", "parakeet-ultra", {}},
      {Repo::parakeetV2, "parakeet-tdt-0.6b-v2-coreml", "parakeet-tdt-0.6b-v2", {}},
      {Repo::parakeetCtc110m, "parakeet-ctc-110m-coreml", "parakeet-ctc-110m-coreml", {}},
      {Repo::parakeetCtc06b, "parakeet-ctc-0.6b-coreml", "parakeet-ctc-0.6b-coreml", {}},
      {Repo::senseVoiceSmall, "sensevoice-small-coreml", "sensevoice-small", {}},
      {Repo::campPlus, "campplus-coreml", "campplus", {}},
      {Repo::fsmnVad, "fsmn-vad-coreml", "fsmn-vad", {}},
      {Repo::paraformerLargeZh, "paraformer-large-zh-coreml", "paraformer-large-zh", {}},
      {Repo::parakeetJa, "parakeet-0.6b-ja-coreml", "parakeet-ja", {}},
      {Repo::parakeetEou160, "parakeet-realtime-eou-120m-coreml/160ms", "parakeet-eou-streaming/160ms", "160ms"},
      {Repo::parakeetEou320, "parakeet-realtime-eou-120m-coreml/320ms", "parakeet-eou-streaming/320ms", "320ms"},
      {Repo::parakeetEou1280, "parakeet-realtime-eou-120m-coreml/1280ms", "parakeet-eou-streaming/1280ms", "1280ms"},
      {Repo::nemotronStreaming2240, "nemotron-speech-streaming-en-0.6b-coreml/2240ms", "nemotron-streaming/2240ms",
       "nemotron_coreml_2240ms"},
      {Repo::nemotronStreaming1120, "nemotron-speech-streaming-en-0.6b-coreml/1120ms", "nemotron-streaming/1120ms",
       "nemotron_coreml_1120ms"},
      {Repo::nemotronStreaming560, "nemotron-speech-streaming-en-0.6b-coreml/560ms", "nemotron-streaming/560ms",
       "nemotron_coreml_560ms"},
      {Repo::parakeetUnified, "parakeet-unified-en-0.6b-coreml", "parakeet-unified-en-0.6b", {}},
      {Repo::nemotronMultilingual, "Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML", "nemotron-multilingual", {}},
      {Repo::diarizer, "speaker-diarization-coreml", "speaker-diarization", {}},
      {Repo::kokoro, "kokoro-82m-coreml", "kokoro", {}},
      {Repo::zoruviVov, "kokoro-82m-coreml/ANE", "kokoro-82m-coreml/ANE", "ANE"},
      {Repo::zoruviVovZh, "kokoro-82m-coreml/ANE-zh", "kokoro-82m-coreml/ANE-zh", "ANE-zh"},
      {Repo::zoruviVovJa, "kokoro-82m-coreml/ANE-ja", "kokoro-82m-coreml/ANE-ja", "ANE-ja"},
      {Repo::sortformer, "diar-streaming-sortformer-coreml", "sortformer", {}},
      {Repo::nemotron3Diarization, "nemotron-3-diarization-coreml", "nemotron-3-diarization", {}},
      {Repo::lseendAmi, "ls-eend-coreml/optimized/ami", "ls-eend/ami", "optimized/ami"},
      {Repo::lseendCallHome, "ls-eend-coreml/optimized/ch", "ls-eend/ch", "optimized/ch"},
      {Repo::lseendDihard2, "ls-eend-coreml/optimized/dih2", "ls-eend/dih2", "optimized/dih2"},
      {Repo::lseendDihard3, "ls-eend-coreml/optimized/dih3", "ls-eend/dih3", "optimized/dih3"},
      {Repo::pocketTts, "pocket-tts-coreml", "pocket-tts", {}},
      {Repo::multilingualG2p, "charsiu-g2p-byt5-coreml", "charsiu-g2p-byt5", {}},
      {Repo::parakeetTdtCtc110m, "parakeet-tdt-ctc-110m-coreml", "parakeet-tdt-ctc-110m", {}},
      {Repo::cohereTranscribeCoreml, "cohere-transcribe-03-2026-coreml/q8", "cohere-transcribe/q8", "q8"},
      {Repo::canary1bV2, "canary-1b-v2-coreml", "canary-1b-v2", {}},
      {Repo::styletts2, "StyleTTS-2-coreml/iteration_3/compiled", "styletts2", "iteration_3/compiled"},
      {Repo::supertonic3, "supertonic-3-coreml", "supertonic-3", {}},
      {Repo::neuTts, "neutts-2e-coreml", "neutts-2e", {}},
      {Repo::luxtts, "luxtts-coreml", "luxtts", {}},
      {Repo::merritonMicro, "merriton-v2-coreml/micro", "merriton-v2-coreml/micro", "micro"},
      {Repo::merritonNano, "merriton-v2-coreml/nano", "merriton-v2-coreml/nano", "nano"},
      {Repo::chatterbox, "chatterbox-multilingual-coreml", "chatterbox-multilingual", {}},
      {Repo::chatterboxNano, "chatterbox-nano-coreml", "chatterbox-nano", {}},
  };
  return rows;
}

// Removes every "-coreml", searching again from the start after each erase; 7 is the length of
// "-coreml". For example, "parakeet-ctc-110m-coreml" becomes "parakeet-ctc-110m".
std::string withoutCoreml(std::string text) {
  for (auto at = text.find("-coreml"); at != std::string::npos; at = text.find("-coreml")) text.erase(at, 7);
  return text;
}

TEST(RepoTest, EveryCaseMatchesTheTableInDeclarationOrder) {
  const auto& rows = expectedRows();
  // Both sizes are asserted first so that a length mismatch stops the test before rows[i] or
  // allRepos()[i] could be read out of range.
  ASSERT_EQ(allRepos().size(), 45u);
  ASSERT_EQ(rows.size(), 45u);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& row = rows[i];
    SCOPED_TRACE(row.name);
    EXPECT_EQ(allRepos()[i], row.repo);
    EXPECT_EQ(name(row.repo), row.name);
    EXPECT_EQ(folderName(row.repo), row.folder);
    // The subPath result is converted to an optional string so that it can be compared with the
    // row's value whatever form subPath returns.
    EXPECT_EQ(subPath(row.repo) ? std::optional<std::string>(*subPath(row.repo)) : std::nullopt, row.subPath);
    // The raw value is the fixed owner prefix plus the full name. The remote path keeps only the
    // part before the first '/', so "ls-eend-coreml/optimized/ami" gives ".../ls-eend-coreml", and
    // a name without '/' is kept whole.
    EXPECT_EQ(rawValue(row.repo), std::string("Quenworks/") + row.name);
    const std::string repoName = row.name;
    EXPECT_EQ(remotePath(row.repo), "Quenworks/" + repoName.substr(0, repoName.find('/')));
    // Each raw value must parse back to its own case, so two repositories must never share a raw
    // value.
    EXPECT_EQ(repoFromRawValue(rawValue(row.repo)), row.repo);
  }
}

// A repository follows the rule when its folder equals its name with "-coreml" removed. The test
// requires the repositories that break the rule to be exactly the union of the keep and shortened
// sets. For example, kokoro's name "kokoro-82m-coreml" would give "kokoro-82m", but its folder is
// "kokoro", so it belongs in the shortened set.
TEST(RepoTest, FoldersFollowTheCoremlRuleExceptWhereTheTableShortensOrKeepsIt) {
  // Seven cases keep "-coreml"; the others that differ shorten the name.
  const std::set<Repo> keep{Repo::parakeetCtc110m, Repo::parakeetCtc06b, Repo::zoruviVov, Repo::zoruviVovZh,
                            Repo::zoruviVovJa,     Repo::merritonMicro,  Repo::merritonNano};
  const std::set<Repo> shortened{Repo::parakeetJa,           Repo::parakeetEou160,        Repo::parakeetEou320,
                                 Repo::parakeetEou1280,      Repo::nemotronStreaming2240, Repo::nemotronStreaming1120,
                                 Repo::nemotronStreaming560, Repo::nemotronMultilingual,  Repo::kokoro,
                                 Repo::sortformer,           Repo::lseendAmi,             Repo::lseendCallHome,
                                 Repo::lseendDihard2,        Repo::lseendDihard3,         Repo::cohereTranscribeCoreml,
                                 Repo::styletts2};
  for (const auto repo : allRepos()) {
    SCOPED_TRACE(std::string(name(repo)));
    const bool followsRule = folderName(repo) == withoutCoreml(std::string(name(repo)));
    EXPECT_EQ(followsRule, !keep.contains(repo) && !shortened.contains(repo));
  }
}

// Parsing needs the full owner prefix with its exact case, and the empty string is rejected. Every
// repository's revision is "main" except the diarizer's, which is the fixed string below.
TEST(RepoTest, RawValuesMatchExactlyAndOnlyTheDiarizerIsPinned) {
  EXPECT_EQ(repoFromRawValue("Quenworks/parakeet-tdt-0.6b-v3-coreml"), Repo::parakeetV3);
  EXPECT_EQ(repoFromRawValue("parakeet-tdt-0.6b-v3-coreml"), std::nullopt);
  EXPECT_EQ(repoFromRawValue("quenworks/parakeet-tdt-0.6b-v3-coreml"), std::nullopt);
  EXPECT_EQ(repoFromRawValue(""), std::nullopt);
  for (const auto repo : allRepos()) {
    EXPECT_EQ(revision(repo), repo == Repo::diarizer ? "df2625ac79a7ac6b65ad868fee6d80f320da4232" : "main");
  }
  EXPECT_EQ(remotePath(Repo::lseendAmi), "Quenworks/ls-eend-coreml");
  // kokoro and zoruviVovJa differ only after the first '/', so they share one remote path.
  EXPECT_EQ(remotePath(Repo::kokoro), remotePath(Repo::zoruviVovJa));
}

// The precisions are listed in this order. Their raw values are lowercase and hyphenated, so
// "int8v2" and "INT4" fail, and each raw value parses back to its own precision.
TEST(ParakeetEncoderPrecisionTest, RawValuesAndEncoderFiles) {
  EXPECT_EQ(allParakeetEncoderPrecisions(),
            (std::vector{ParakeetEncoderPrecision::int8, ParakeetEncoderPrecision::int8V2, ParakeetEncoderPrecision::int4}));
  EXPECT_EQ(parakeetEncoderPrecisionFromRawValue("int8-v2"), ParakeetEncoderPrecision::int8V2);
  EXPECT_EQ(parakeetEncoderPrecisionFromRawValue("int8v2"), std::nullopt);
  EXPECT_EQ(parakeetEncoderPrecisionFromRawValue("INT4"), std::nullopt);
  EXPECT_EQ(encoderFileName(ParakeetEncoderPrecision::int8), "Encoder.mlmodelc");
  EXPECT_EQ(encoderFileName(ParakeetEncoderPrecision::int8V2), "Encoder_v2.mlmodelc");
  EXPECT_EQ(encoderFileName(ParakeetEncoderPrecision::int4), "EncoderInt4.mlmodelc");
  for (const auto precision : allParakeetEncoderPrecisions()) {
    EXPECT_EQ(parakeetEncoderPrecisionFromRawValue(rawValue(precision)), precision);
  }
}

}  // namespace
}  // namespace quenvox

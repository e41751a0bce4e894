/*
 * Checks ModelNames::getRequiredModelNames against a table of every repository together with the
 * variant strings that change its result. The test also checks that the table reaches every case
 * of allRepos(). Shared base sets are built once and extended with plus, so each case lists only
 * what its variant adds. A second test covers how the LuxTTS variant is read from the
 * QUENVOX_LUXTTS_VARIANT environment variable when no variant is passed.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Quenvox/ModelNames.hpp"
#include "Support/ScopedSetting.hpp"

namespace quenvox {
namespace {

using Names = std::set<std::string>;

// An empty variant means getRequiredModelNames is called with no variant. expected is a set, so
// the order of names does not matter.
struct Case {
  Repo repo;
  std::optional<std::string> variant;
  Names expected;
};

// These are the seven stage models shared by the three zoruviVov repositories. Each of those
// repositories adds its vocabulary and its own voice files.
const Names zoruviStages{"KokoroAlbert.mlmodelc",  "KokoroPostAlbert.mlmodelc", "KokoroAlignment.mlmodelc",
                         "KokoroProsody.mlmodelc", "KokoroNoise_v2.mlmodelc",   "KokoroVocoder.mlmodelc",
                         "KokoroTail_v2.mlmodelc"};

// Takes base by value, so the shared constant sets are never changed by a case.
Names plus(Names base, std::initializer_list<const char*> extra) {
  for (const auto* name : extra) base.emplace(name);
  return base;
}

// Builds the 4 × 5 = 20 names "<step>/ls_eend_<variant>_<step>.mlmodelc". Each LSEEND repository
// returns this same full set when no variant is given.
Names lseendAll() {
  Names all;
  for (const char* variant : {"ami", "ch", "dih2", "dih3"}) {
    for (const char* step : {"100ms", "200ms", "300ms", "400ms", "500ms"}) {
      all.insert(std::string(step) + "/ls_eend_" + variant + "_" + step + ".mlmodelc");
    }
  }
  return all;
}

// styleBase holds the eight StyleTTS2 models returned with no variant or with an unknown one such
// as "bogus". "t128" returns only that bucket's pair, and "all" adds the 64, 128 and 256 pairs to
// the base.
const Names styleBase{"text_encoder_fp16.mlmodelc",        "bert_fp16.mlmodelc",
                      "ref_encoder_fp16.mlmodelc",         "fused_diffusion_sampler_fp16.mlmodelc",
                      "duration_predictor_fp16.mlmodelc",  "fused_f0n_har_source.mlmodelc",
                      "decoder_pre_fp16.mlmodelc",         "decoder_upsample_fp16.mlmodelc"};

// Every repository at least once, and the variant words that change its set.
std::vector<Case> cases() {
  // The parakeetV3 rows add one encoder to v3Base. No variant, "int8" and the wrong-case "INT4"
  // all give Encoder.mlmodelc. "int8-v2" gives Encoder_v2 and "int4" gives EncoderInt4, matching
  // encoderFileName in RepoTests.
  const Names v3Base{"Preprocessor.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc"};
  // Canary defaults to the Int4 encoder and decoder, and the wrong-case "INT8" falls back to that
  // default. "fp16" uses the unsuffixed names and "int8" the Int8 names.
  const Names canaryBase{"Preprocessor.mlmodelc", "Projection.mlmodelc", "vocab.json"};
  // Only the offline variants add an encoder: "offline" adds the int8 encoder and "offline-fp16"
  // the fp16 one. No variant and "streaming-fp16" return the base alone.
  const Names unifiedBase{"parakeet_unified_decoder.mlmodelc", "parakeet_unified_joint_decision_single_step.mlmodelc",
                          "vocab.json", "metadata.json"};
  // Only variants starting with "dyn-" or "ane-" change the estimator, so plain "q8" still gives
  // the root VectorEstimator. "ane-<text>" lists the L128, L256 and L512 files with the text after
  // "ane-" copied in unchanged.
  const Names superBase{"TextEncoder.mlmodelc", "DurationPredictor.mlmodelc", "Vocoder.mlmodelc", "tts.json",
                        "unicode_indexer.json"};
  // The default LuxTTS set uses the "gpu" folder. The test clears the environment variable so that
  // this default applies, and a given variant such as "custom" becomes the folder name.
  const Names lux{"gpu/TextEncoder.mlmodelc", "gpu/FmDecoder.mlmodelc", "vocoder/Vocoder282.mlmodelc",
                  "vocoder/Vocoder555.mlmodelc", "tokens.txt", "config.json"};
  // The standard and extended Nano sets share the prefill and decode models and differ only in the
  // flow and vocoder sizes. No variant gives the standard set.
  const Names nanoStandard{"T3Nano-Prefill-T512-M1536-fp16.mlmodelc", "T3Nano-Decode-M1536-fp16-stateful.mlmodelc",
                           "FlowMean-N500-fp16.mlmodelc", "HiFT-T1000-fp16.mlmodelc"};
  const Names nanoExtended{"T3Nano-Prefill-T512-M1536-fp16.mlmodelc", "T3Nano-Decode-M1536-fp16-stateful.mlmodelc",
                           "FlowMean-N1000-fp16.mlmodelc", "HiFT-T2000-fp16.mlmodelc"};
  // Both Merriton repositories return the same nine names.
  const Names merriton{"synthesizer_f256.mlmodelc", "synthesizer_f384.mlmodelc",  "synthesizer_f512.mlmodelc",
                       "synthesizer_f640.mlmodelc", "synthesizer_f768.mlmodelc",  "synthesizer_f896.mlmodelc",
                       "synthesizer_f1024.mlmodelc", "synthesizer_f2048.mlmodelc", "encoder.mlmodelc"};
  // With no variant, Sortformer returns all seven fp16 bundles. A variant that is already a bundle
  // path is returned as the whole set.
  const Names sortformerAll{"v3/fp16/Sortformer_v2.mlmodelc",           "v3/fp16/Sortformer_v2.1.mlmodelc",
                            "v3/fp16/SortformerNvidiaLow_v2.mlmodelc",  "v3/fp16/SortformerNvidiaLow_v2.1.mlmodelc",
                            "v3/fp16/SortformerNvidiaHigh_v2.mlmodelc", "v3/fp16/SortformerNvidiaHigh_v2.1.mlmodelc",
                            "v3/fp16/SortformerEfficient_v2.1.mlmodelc"};
  // parakeetRedux and parakeetUltra return this fixed set. The "int4" variant given to
  // parakeetRedux does not change it.
  const Names parakeetFixed{"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc"};
  // Other rows to note: the diarizer switches to a separate five-file set only for the exact word
  // "offline", not "Offline". senseVoiceSmall picks a "_int8" or "_fp32" model only for those
  // exact lowercase words. For nemotron3Diarization and lseendDihard3 the variant names the single
  // file returned, and the lseendDihard3 rows show ".mlmodelc" appended to the variant.
  return {
      {Repo::brindle, {}, {"brindle_fp16_options32.mlmodelc"}},
      {Repo::vad, {}, {"silero-vad-unified-256ms-v6.2.1.mlmodelc"}},
      {Repo::parakeetV3, {}, plus(v3Base, {"Encoder.mlmodelc"})},
      {Repo::parakeetV3, "int8", plus(v3Base, {"Encoder.mlmodelc"})},
      {Repo::parakeetV3, "INT4", plus(v3Base, {"Encoder.mlmodelc"})},
      {Repo::parakeetV3, "int8-v2", plus(v3Base, {"Encoder_v2.mlmodelc"})},
      {Repo::parakeetV3, "int4", plus(v3Base, {"EncoderInt4.mlmodelc"})},
      {Repo::parakeetRedux, "int4", parakeetFixed},
      {Repo::parakeetUltra, {}, parakeetFixed},
      {Repo::parakeetV2, {}, {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc", "JointDecision.mlmodelc"}},
      {Repo::parakeetCtc110m, {}, {"MelSpectrogram.mlmodelc", "AudioEncoder.mlmodelc"}},
      {Repo::parakeetCtc06b, {}, {"MelSpectrogram.mlmodelc", "AudioEncoder.mlmodelc"}},
      {Repo::senseVoiceSmall, {}, {"SenseVoicePreprocessor.mlmodelc", "SenseVoiceSmall.mlmodelc"}},
      {Repo::senseVoiceSmall, "int8", {"SenseVoicePreprocessor.mlmodelc", "SenseVoiceSmall_int8.mlmodelc"}},
      {Repo::senseVoiceSmall, "INT8", {"SenseVoicePreprocessor.mlmodelc", "SenseVoiceSmall.mlmodelc"}},
      {Repo::senseVoiceSmall, "fp32", {"SenseVoicePreprocessor.mlmodelc", "SenseVoiceSmall_fp32.mlmodelc"}},
      {Repo::campPlus, {}, {"CamPlusPreprocessor.mlmodelc", "CamPlusPlus.mlmodelc"}},
      {Repo::fsmnVad, {}, {"FsmnVadPreprocessor.mlmodelc", "FsmnVad.mlmodelc"}},
      {Repo::paraformerLargeZh,
       {},
       {"ParaformerPreprocessor.mlmodelc", "ParaformerEncoder.mlmodelc", "ParaformerEncoder_int8.mlmodelc",
        "ParaformerCifAlphas.mlmodelc", "ParaformerDecoder.mlmodelc", "ParaformerDecoder_int8.mlmodelc"}},
      {Repo::parakeetJa, {}, {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoderv2.mlmodelc", "Jointerv2.mlmodelc"}},
      {Repo::parakeetEou160, {}, {"streaming_encoder.mlmodelc", "decoder.mlmodelc", "joint_decision.mlmodelc", "vocab.json"}},
      {Repo::parakeetEou320, {}, {"streaming_encoder.mlmodelc", "decoder.mlmodelc", "joint_decision.mlmodelc", "vocab.json"}},
      {Repo::parakeetEou1280, {}, {"streaming_encoder.mlmodelc", "decoder.mlmodelc", "joint_decision.mlmodelc", "vocab.json"}},
      {Repo::nemotronStreaming2240,
       {},
       {"preprocessor.mlmodelc", "encoder/encoder_int8.mlmodelc", "decoder.mlmodelc", "joint.mlmodelc",
        "decoder_joint.mlmodelc", "tokenizer.json", "metadata.json"}},
      {Repo::nemotronStreaming1120,
       {},
       {"preprocessor.mlmodelc", "encoder/encoder_int8.mlmodelc", "decoder.mlmodelc", "joint.mlmodelc",
        "decoder_joint.mlmodelc", "tokenizer.json", "metadata.json"}},
      {Repo::nemotronStreaming560,
       {},
       {"preprocessor.mlmodelc", "encoder/encoder_int8.mlmodelc", "decoder.mlmodelc", "joint.mlmodelc",
        "decoder_joint.mlmodelc", "tokenizer.json", "metadata.json"}},
      {Repo::parakeetUnified, {}, unifiedBase},
      {Repo::parakeetUnified, "offline", plus(unifiedBase, {"parakeet_unified_encoder_int8.mlmodelc"})},
      {Repo::parakeetUnified, "offline-fp16", plus(unifiedBase, {"parakeet_unified_encoder.mlmodelc"})},
      {Repo::parakeetUnified, "streaming-fp16", unifiedBase},
      {Repo::nemotronMultilingual,
       {},
       {"preprocessor.mlmodelc", "encoder.mlmodelc", "decoder.mlmodelc", "joint.mlmodelc", "decoder_joint.mlmodelc",
        "decoder_joint_noencproj.mlmodelc", "joint_noencproj_batched.mlmodelc"}},
      {Repo::diarizer, {}, {"pyannote_segmentation.mlmodelc", "wespeaker_v2.mlmodelc"}},
      {Repo::diarizer, "Offline", {"pyannote_segmentation.mlmodelc", "wespeaker_v2.mlmodelc"}},
      {Repo::diarizer,
       "offline",
       {"Segmentation.mlmodelc", "FBank.mlmodelc", "Embedding.mlmodelc", "PldaRho.mlmodelc", "plda-parameters.json"}},
      {Repo::kokoro, {}, {"G2PEncoder.mlmodelc", "G2PDecoder.mlmodelc", "g2p_vocab.json"}},
      {Repo::zoruviVov, {}, plus(zoruviStages, {"vocab.json", "af_heart.bin"})},
      {Repo::zoruviVovZh, {}, plus(zoruviStages, {"vocab.json", "voices/zf_001.bin", "g2pw/g2pw.mlmodelc"})},
      {Repo::zoruviVovJa, {}, plus(zoruviStages, {"vocab.json", "voices/jf_alpha.bin"})},
      {Repo::sortformer, {}, sortformerAll},
      {Repo::sortformer, "v3/fp16/Sortformer_v2.1.mlmodelc", {"v3/fp16/Sortformer_v2.1.mlmodelc"}},
      {Repo::nemotron3Diarization, {}, {"learnable_sil_emb.bin", "pre_encode_proj_t.bin"}},
      {Repo::nemotron3Diarization, "model.mlmodelc", {"model.mlmodelc"}},
      {Repo::lseendAmi, {}, lseendAll()},
      {Repo::lseendCallHome, {}, lseendAll()},
      {Repo::lseendDihard2, {}, lseendAll()},
      {Repo::lseendDihard3, "100ms/ls_eend_dih3_100ms", {"100ms/ls_eend_dih3_100ms.mlmodelc"}},
      {Repo::lseendDihard3, "x.mlmodelc", {"x.mlmodelc.mlmodelc"}},
      {Repo::pocketTts,
       {},
       {"cond_prefill.mlmodelc", "flowlm_step.mlmodelc", "flow_decoder_fused.mlmodelc", "mimi_decoder.mlmodelc",
        "constants_bin"}},
      {Repo::multilingualG2p, {}, {"MultilingualG2PEncoder.mlmodelc", "MultilingualG2PDecoder.mlmodelc"}},
      {Repo::parakeetTdtCtc110m, {}, {"Preprocessor.mlmodelc", "Decoder.mlmodelc", "JointDecision.mlmodelc"}},
      {Repo::cohereTranscribeCoreml,
       {},
       {"cohere_encoder.mlmodelc", "cohere_decoder_cache_external_v2.mlmodelc", "vocab.json"}},
      {Repo::canary1bV2, {}, plus(canaryBase, {"EncoderInt4.mlmodelc", "DecoderInt4.mlmodelc"})},
      {Repo::canary1bV2, "fp16", plus(canaryBase, {"Encoder.mlmodelc", "Decoder.mlmodelc"})},
      {Repo::canary1bV2, "int8", plus(canaryBase, {"EncoderInt8.mlmodelc", "DecoderInt8.mlmodelc"})},
      {Repo::canary1bV2, "INT8", plus(canaryBase, {"EncoderInt4.mlmodelc", "DecoderInt4.mlmodelc"})},
      {Repo::styletts2, {}, styleBase},
      {Repo::styletts2, "bogus", styleBase},
      {Repo::styletts2, "t128", {"bert_fp16_t128.mlmodelc", "fused_diffusion_sampler_fp16_t128.mlmodelc"}},
      {Repo::styletts2,
       "all",
       plus(styleBase, {"bert_fp16_t64.mlmodelc", "bert_fp16_t128.mlmodelc", "bert_fp16_t256.mlmodelc",
                        "fused_diffusion_sampler_fp16_t64.mlmodelc", "fused_diffusion_sampler_fp16_t128.mlmodelc",
                        "fused_diffusion_sampler_fp16_t256.mlmodelc"})},
      {Repo::supertonic3, {}, plus(superBase, {"VectorEstimator.mlmodelc"})},
      {Repo::supertonic3, "q8", plus(superBase, {"VectorEstimator.mlmodelc"})},
      {Repo::supertonic3, "dyn-q8", plus(superBase, {"VectorEstimatorVariants/VectorEstimator_q8.mlmodelc"})},
      {Repo::supertonic3,
       "ane-fp16",
       plus(superBase, {"VectorEstimatorVariants/VectorEstimator_L128_fp16.mlmodelc",
                        "VectorEstimatorVariants/VectorEstimator_L256_fp16.mlmodelc",
                        "VectorEstimatorVariants/VectorEstimator_L512_fp16.mlmodelc"})},
      {Repo::supertonic3,
       "ane-",
       plus(superBase, {"VectorEstimatorVariants/VectorEstimator_L128_.mlmodelc",
                        "VectorEstimatorVariants/VectorEstimator_L256_.mlmodelc",
                        "VectorEstimatorVariants/VectorEstimator_L512_.mlmodelc"})},
      {Repo::neuTts,
       {},
       {"LM-Prefill-T768-M2048-fp16.mlmodelc", "LM-Decode-M2048-fp16-stateful.mlmodelc", "NeuCodec-Decoder-fp16.mlmodelc"}},
      {Repo::luxtts, {}, lux},
      {Repo::luxtts,
       "custom",
       {"custom/TextEncoder.mlmodelc", "custom/FmDecoder.mlmodelc", "vocoder/Vocoder282.mlmodelc",
        "vocoder/Vocoder555.mlmodelc", "tokens.txt", "config.json"}},
      {Repo::merritonMicro, {}, merriton},
      {Repo::merritonNano, {}, merriton},
      {Repo::chatterbox,
       {},
       {"T3-Prefill-T256-M1024-fp16.mlmodelc", "T3-Decode-M1024-fp16-stateful.mlmodelc", "Flow-N500-fp16.mlmodelc",
        "HiFT-T1000-fp16.mlmodelc"}},
      {Repo::chatterboxNano, {}, nanoStandard},
      {Repo::chatterboxNano, "standard", nanoStandard},
      {Repo::chatterboxNano, "extended", nanoExtended},
  };
}

// Clearing the environment variable keeps the LuxTTS rows on their default "gpu" folder whatever
// the process environment holds. covered then proves the table reaches every repository in
// allRepos().
TEST(RequiredModelNamesTest, EveryRepositoryAndVariantGivesItsSet) {
  const testsupport::ScopedEnvironment luxVariant("QUENVOX_LUXTTS_VARIANT", std::nullopt);
  std::set<Repo> covered;
  for (const auto& testCase : cases()) {
    SCOPED_TRACE(rawValue(testCase.repo) + " variant " + testCase.variant.value_or("(none)"));
    EXPECT_EQ(ModelNames::getRequiredModelNames(testCase.repo, testCase.variant), testCase.expected);
    covered.insert(testCase.repo);
  }
  EXPECT_EQ(covered.size(), allRepos().size());
}

TEST(RequiredModelNamesTest, LuxTtsVariantComesFromTheEnvironmentWhenNoneIsGiven) {
  // The value " ANE\n" is trimmed and lowercased to "ane", and that override is used when no
  // variant is passed.
  const testsupport::ScopedEnvironment luxVariant("QUENVOX_LUXTTS_VARIANT", " ANE\n");
  EXPECT_EQ(ModelNames::LuxTts::variantOverride(), "ane");
  EXPECT_TRUE(ModelNames::getRequiredModelNames(Repo::luxtts).contains("ane/TextEncoder.mlmodelc"));
  // A given variant is used unchanged, without the environment.
  EXPECT_TRUE(ModelNames::getRequiredModelNames(Repo::luxtts, "gpu").contains("gpu/FmDecoder.mlmodelc"));
  // "cpu" is not an accepted override, so variantOverride gives nullopt. The default stays "gpu"
  // both for an unaccepted value and for an unset variable.
  luxVariant.set("cpu");
  EXPECT_EQ(ModelNames::LuxTts::variantOverride(), std::nullopt);
  EXPECT_EQ(ModelNames::LuxTts::defaultVariant(), "gpu");
  luxVariant.set(std::nullopt);
  EXPECT_EQ(ModelNames::LuxTts::defaultVariant(), "gpu");
}

}  // namespace
}  // namespace quenvox

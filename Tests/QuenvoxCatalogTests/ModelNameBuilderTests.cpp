/*
 * Checks the per-family file-name builders in ModelNames directly, comparing each result with a
 * literal name or with the catalog's own named constants. The tests are grouped by family:
 * recognition, Sortformer, LSEEND and synthesis. Together the expectations pin down the builders'
 * rules. Raw-value parsers match exact lowercase text and return nullopt otherwise. Optional parts
 * are joined in a fixed order. Each shortcut builder must agree with the generic
 * getRequiredModelNames for the same repository and variant.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "Quenvox/ModelNames.hpp"

namespace quenvox {
namespace {

using namespace ModelNames;
using Names = std::set<std::string>;

// The "70_13_13" suffix must give exactly the named int8 and fp16 streaming constants. An empty
// suffix still keeps both separators, giving "streaming__int8" with two underscores. So a change
// to how the suffix is joined shows up here.
TEST(RecognitionNamesTest, BuildersFollowTheirWords) {
  EXPECT_EQ(ASR::requiredModelsV3(ParakeetEncoderPrecision::int8V2),
            (Names{"Preprocessor.mlmodelc", "Encoder_v2.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc"}));
  EXPECT_EQ(ASR::vocabulary(Repo::parakeetJa), "parakeet_vocab.json");
  EXPECT_EQ(TDTJa::vocabularyFile, "vocab.json");
  EXPECT_EQ(ParakeetUnified::streamingEncoderFile(UnifiedEncoderPrecision::int8, "70_13_13"),
            ParakeetUnified::streamingEncoderInt8File);
  EXPECT_EQ(ParakeetUnified::streamingEncoderFile(UnifiedEncoderPrecision::fp16, "70_13_13"),
            ParakeetUnified::streamingEncoderFp16File);
  EXPECT_EQ(ParakeetUnified::streamingEncoderFile(UnifiedEncoderPrecision::int8, ""),
            "parakeet_unified_encoder_streaming__int8.mlmodelc");
  EXPECT_EQ(ParakeetUnified::offlineEncoderFile(UnifiedEncoderPrecision::fp16), "parakeet_unified_encoder.mlmodelc");
  // Ends in "fp16" without beginning with "offline": nothing added.
  EXPECT_EQ(ParakeetUnified::requiredModels("streaming-fp16").size(), 4u);
  // The legacy Cohere set names the decoder without the "_v2" suffix. The default set checked in
  // RequiredModelNamesTests has that suffix, so the two must stay distinct.
  EXPECT_EQ(CohereTranscribe::requiredModelsLegacy(),
            (Names{"cohere_encoder.mlmodelc", "cohere_decoder_cache_external.mlmodelc", "vocab.json"}));
  // Precision parsing is case-sensitive: "INT8" is rejected, while the lowercase "fp16" maps to
  // its enum case.
  EXPECT_EQ(canaryPrecisionFromRawValue("INT8"), std::nullopt);
  EXPECT_EQ(unifiedEncoderPrecisionFromRawValue("fp16"), UnifiedEncoderPrecision::fp16);
}

TEST(SortformerNamesTest, VariantsPrecisionsAndBundles) {
  // Sortformer paths are built as "v3/<precision>/<model base>_<version>.mlmodelc". Here
  // palettized with balancedV2_1 gives the NvidiaLow base at version 2.1.
  EXPECT_EQ(Sortformer::fileName(Sortformer::Variant::balancedV2_1, Sortformer::ModelPrecision::palettized),
            "v3/palettized/SortformerNvidiaLow_v2.1.mlmodelc");
  EXPECT_EQ(Sortformer::offlineBundle(Sortformer::ModelPrecision::fp16), "v3/fp16/SortformerOffline_v2.1.mlmodelc");
  EXPECT_EQ(Sortformer::bundle(Sortformer::defaultVariant), Sortformer::defaultBundle);
  EXPECT_EQ(Sortformer::modelPrecisionFromRawValue("palettized"), Sortformer::ModelPrecision::palettized);
  EXPECT_EQ(Sortformer::modelPrecisionFromRawValue("int8"), std::nullopt);
  // The seven required names are the full fp16 list from RequiredModelNamesTests. The loop
  // confirms that no palettized path is included.
  EXPECT_EQ(Sortformer::requiredModels().size(), 7u);
  for (const auto& name : Sortformer::requiredModels()) EXPECT_EQ(name.find("palettized"), std::string::npos);
}

TEST(LSEENDNamesTest, StepsAndFileNames) {
  // The probes at 0 and 6 are rejected, and 3 maps to step300ms. They sit on both sides of the
  // accepted step range.
  EXPECT_EQ(LSEEND::stepSizeFromRawValue(0), std::nullopt);
  EXPECT_EQ(LSEEND::stepSizeFromRawValue(6), std::nullopt);
  EXPECT_EQ(LSEEND::stepSizeFromRawValue(3), LSEEND::StepSize::step300ms);
  EXPECT_EQ(LSEEND::name(LSEEND::Variant::ami, LSEEND::StepSize::step100ms), "ls_eend_ami_100ms");
  EXPECT_EQ(LSEEND::fileName(LSEEND::Variant::callhome, LSEEND::StepSize::step500ms), "500ms/ls_eend_ch_500ms.mlmodelc");
  EXPECT_EQ(LSEEND::defaultBundle(), std::vector<std::string>{"100ms/ls_eend_dih3_100ms.mlmodelc"});
  // 20 is 4 variants times 5 step sizes, the same set that lseendAll builds in
  // RequiredModelNamesTests.
  EXPECT_EQ(LSEEND::requiredModels().size(), 20u);
  EXPECT_EQ(LSEEND::repo(LSEEND::Variant::dihard2), Repo::lseendDihard2);
}

TEST(SynthesisNamesTest, BuildersFollowTheirRules) {
  // The aneState placement replaces the prefill, step and flow-decoder models with a single
  // pocket_state model. The default placement with int8 uses flowlm_stepv2, and the ane placement
  // uses the "_ane" names.
  EXPECT_EQ(PocketTTS::requiredModels(PocketTtsPrecision::int8, PocketTtsModelPlacement::aneState),
            (Names{"pocket_state.mlmodelc", "mimi_decoder.mlmodelc", "constants_bin"}));
  EXPECT_EQ(PocketTTS::requiredModels(PocketTtsPrecision::int8),
            (Names{"cond_prefill.mlmodelc", "flowlm_stepv2.mlmodelc", "flow_decoder_fused.mlmodelc",
                   "mimi_decoder.mlmodelc", "constants_bin"}));
  EXPECT_EQ(PocketTTS::requiredModels(PocketTtsPrecision::int8, PocketTtsModelPlacement::ane),
            (Names{"cond_prefill_ane.mlmodelc", "flowlm_step_ane.mlmodelc", "flow_decoder_fused.mlmodelc",
                   "mimi_decoder.mlmodelc", "constants_bin"}));
  EXPECT_EQ(pocketTtsModelPlacementFromRawValue("ane-state"), PocketTtsModelPlacement::aneState);
  EXPECT_EQ(ChatterboxNano::requiredModels(ChatterboxNanoOutputCapacity::extended),
            getRequiredModelNames(Repo::chatterboxNano, "extended"));
  // auxFiles is read by position, so reordering its entries breaks these two checks.
  EXPECT_EQ(ChatterboxNano::auxFiles[2], "tokenizer/vocab.json");
  EXPECT_EQ(ChatterboxNano::auxFiles[0], "tables/tables.safetensors");
  // Only the listed bucket lengths produce models, so 100 gives nothing. A listed length such as
  // 128 gives the bert and sampler pair. 14 = 8 base models + 3 buckets × 2.
  EXPECT_TRUE(StyleTTS2::bucketModels(100).empty());
  EXPECT_EQ(StyleTTS2::bucketModels(128).size(), 2u);
  EXPECT_EQ(StyleTTS2::allModels().size(), 14u);
  // 9 = eight synthesizer sizes plus the encoder, with f256 first. synthesizerFile also formats
  // sizes outside that list, such as 1536.
  EXPECT_EQ(Merriton::requiredModels().size(), 9u);
  EXPECT_EQ(Merriton::requiredModels().front(), "synthesizer_f256.mlmodelc");
  EXPECT_EQ(Merriton::synthesizerFile(1536), "synthesizer_f1536.mlmodelc");
  // The length is appended as "_L<n>" before the quantization "_<q>", so ("q8", 256) gives
  // "VectorEstimator_L256_q8". Variant files live under "VectorEstimatorVariants/", while the
  // plain name stays at the root. requiredFiles counts five base files plus that root estimator.
  EXPECT_EQ(Supertonic3::vectorEstimatorName(std::nullopt, std::nullopt), "VectorEstimator");
  EXPECT_EQ(Supertonic3::vectorEstimatorName(std::nullopt, 128), "VectorEstimator_L128");
  EXPECT_EQ(Supertonic3::vectorEstimatorName("q8", std::nullopt), "VectorEstimator_q8");
  EXPECT_EQ(Supertonic3::vectorEstimatorFileFor("q8", 256), "VectorEstimatorVariants/VectorEstimator_L256_q8.mlmodelc");
  EXPECT_EQ(Supertonic3::vectorEstimatorFileFor(std::nullopt, std::nullopt), "VectorEstimator.mlmodelc");
  EXPECT_EQ(Supertonic3::requiredFiles().size(), 6u);
  // The text encoder path is the variant folder followed by the fixed bundle name.
  EXPECT_EQ(LuxTts::textEncoderFile("ane"), "ane/TextEncoder.mlmodelc");
}

}  // namespace
}  // namespace quenvox

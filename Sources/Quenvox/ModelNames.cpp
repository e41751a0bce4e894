/*
 * Maps each repository to the set of file names it must provide. The caller's optional variant
 * word is first turned into a precision, an output capacity, a bucket or a single bundle, and then
 * the matching family's required set is used. Helpers in the unnamed namespace turn words into
 * enum values, and any word they do not recognise falls to a fixed default. Another helper merges
 * the synthesis stages with extra side files. The result is returned by value, so a family set
 * returned by reference is copied into it.
 */
#include "Quenvox/ModelNames.hpp"

namespace quenvox::ModelNames {

namespace {

// Turns a family list given as a vector into a set, which sorts the names and drops duplicates.
NameSet setOf(const std::vector<std::string>& list) { return NameSet(list.begin(), list.end()); }

// Returns the union of the ZoruviVov stage bundles and the extra side files; a name that appears
// in both is kept once.
NameSet withStages(std::initializer_list<std::string_view> extra) {
  NameSet result;
  for (const auto stage : ZoruviVov::requiredCoreMLModels) result.emplace(stage);
  for (const auto name : extra) result.emplace(name);
  return result;
}

// Matches exactly, so "INT4" or an empty word (from an absent variant) gives the int8 encoder.
ParakeetEncoderPrecision parakeetPrecision(const std::string& word) {
  if (word == "int8-v2") return ParakeetEncoderPrecision::int8V2;
  if (word == "int4") return ParakeetEncoderPrecision::int4;
  return ParakeetEncoderPrecision::int8;
}

// Unlike the Parakeet helper, an unrecognised or empty word gives int4 here, not int8.
CanaryPrecision canaryPrecision(const std::string& word) {
  if (word == "fp16") return CanaryPrecision::fp16;
  if (word == "int8") return CanaryPrecision::int8;
  return CanaryPrecision::int4;
}

// Comparing an empty optional with a string literal is false, so an absent variant falls through
// to the required set. Only "t64", "t128" and "t256" pick a single bucket.
NameSet styleTts2Models(const std::optional<std::string>& variant) {
  if (variant == "all") return setOf(StyleTTS2::allModels());
  if (variant == "t64") return StyleTTS2::bucketModels(64);
  if (variant == "t128") return StyleTTS2::bucketModels(128);
  if (variant == "t256") return StyleTTS2::bucketModels(256);
  return setOf(StyleTTS2::requiredModels());
}

}  // namespace

NameSet getRequiredModelNames(Repo repo, const std::optional<std::string>& variant) {
  // An absent variant becomes an empty word, which no helper matches. Families that must tell
  // "absent" from "present" are given the optional itself.
  const std::string word = variant.value_or("");
  switch (repo) {
    case Repo::brindle: return Brindle::requiredModels();
    case Repo::vad: return VAD::requiredModels();
    case Repo::parakeetV3: return ASR::requiredModelsV3(parakeetPrecision(word));
    case Repo::parakeetRedux:
    case Repo::parakeetUltra:
      // These two repositories ignore the variant, and their list names the v3 joint.
      return {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc"};
    case Repo::parakeetV2: return ASR::requiredModels();
    case Repo::parakeetCtc110m:
    case Repo::parakeetCtc06b: return CTC::requiredModels();
    case Repo::senseVoiceSmall: return SenseVoice::requiredModels(variant);
    case Repo::campPlus: return CampPlus::requiredModels();
    case Repo::fsmnVad: return FsmnVad::requiredModels();
    case Repo::paraformerLargeZh: return ParaformerZh::requiredModels();
    case Repo::parakeetJa: return TDTJa::requiredModels();
    case Repo::parakeetEou160:
    case Repo::parakeetEou320:
    case Repo::parakeetEou1280: return ParakeetEOU::requiredModels();
    case Repo::nemotronStreaming2240:
    case Repo::nemotronStreaming1120:
    case Repo::nemotronStreaming560: return NemotronStreaming::requiredModels();
    case Repo::parakeetUnified: return ParakeetUnified::requiredModels(variant);
    case Repo::nemotronMultilingual:
      return {"preprocessor.mlmodelc",  "encoder.mlmodelc",        "decoder.mlmodelc",
              "joint.mlmodelc",         "decoder_joint.mlmodelc",  "decoder_joint_noencproj.mlmodelc",
              "joint_noencproj_batched.mlmodelc"};
    // Only the exact word "offline" picks the offline set. Any other word, or none, picks the
    // online segmentation and embedding pair.
    case Repo::diarizer: return word == "offline" ? OfflineDiarizer::requiredModels() : Diarizer::requiredModels();
    case Repo::kokoro: return G2P::requiredModels();
    case Repo::zoruviVov: return withStages({ZoruviVov::vocab, ZoruviVov::defaultVoiceFile});
    case Repo::zoruviVovZh:
      return withStages({ZoruviVov::vocab, ZoruviVov::defaultVoiceFileZh, ZoruviVov::g2pwModelZh});
    case Repo::zoruviVovJa: return withStages({ZoruviVov::vocab, ZoruviVov::defaultVoiceFileJa});
    // A variant names the one bundle to fetch.
    case Repo::sortformer: return variant ? NameSet{*variant} : Sortformer::requiredModels();
    // Without a variant, both side assets are required.
    case Repo::nemotron3Diarization: return variant ? NameSet{*variant} : Nemotron3::requiredAssets();
    case Repo::lseendAmi:
    case Repo::lseendCallHome:
    case Repo::lseendDihard2:
    // Here the variant is a bundle path without its extension. For example,
    // "100ms/ls_eend_ami_100ms" becomes "100ms/ls_eend_ami_100ms.mlmodelc". With no variant, all
    // twenty LS-EEND bundles are required.
    case Repo::lseendDihard3: return variant ? NameSet{*variant + ".mlmodelc"} : LSEEND::requiredModels();
    case Repo::pocketTts: return PocketTTS::requiredModels();
    case Repo::multilingualG2p: return MultilingualG2P::requiredModels();
    case Repo::parakeetTdtCtc110m: return ASR::requiredModelsFused();
    case Repo::cohereTranscribeCoreml: return CohereTranscribe::requiredModels();
    case Repo::canary1bV2: return Canary::requiredModels(canaryPrecision(word));
    case Repo::styletts2: return styleTts2Models(variant);
    case Repo::supertonic3: return Supertonic3::requiredFiles(variant);
    case Repo::neuTts: return NeuTts::requiredModels();
    case Repo::luxtts: return LuxTts::requiredFiles(variant);
    case Repo::merritonMicro:
    case Repo::merritonNano: return setOf(Merriton::requiredModels());
    case Repo::chatterbox: return Chatterbox::requiredModels();
    case Repo::chatterboxNano:
      // Only "extended" picks the larger output capacity; every other word, or none, picks
      // standard.
      return ChatterboxNano::requiredModels(word == "extended" ? ChatterboxNanoOutputCapacity::extended
                                                               : ChatterboxNanoOutputCapacity::standard);
  }
  // A repo value that no case handles yields an empty set.
  return {};
}

}  // namespace quenvox::ModelNames

#pragma once

// The multilingual Nemotron family's table: its seven model bundles with the compute-unit
// variable of each, the feature names its models declare, its environment switches and the
// fixed numbers of its decoding. The side-file names ("metadata.json", "tokenizer.json") live
// in the catalogue (ModelNames::NemotronMultilingualStreaming); the geometry of an export in
// NemotronMultilingualStreamingConfig.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Quenvox/ASR/Parakeet/Streaming/NemotronMultilingual/NemotronMultilingualModels.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/StreamingMetadataRules.hpp"
#include "Quenvox/ModelNames.hpp"

namespace quenvox::NemotronMultilingualTable {

// --- Bundles ---

// A model of the folder: "<name>.mlmodelc" (compiled) or "<name>.mlpackage" (compiled on the
// first load), loaded with the compute units its variable names, else the manager's base
// configuration.
struct Bundle {
  NemotronMultilingualModelRole role;
  std::string_view name;
  std::optional<std::string_view> computeUnitVariable;
};

namespace names = ModelNames::NemotronMultilingualStreaming;

// In the order the loader looks for them. The fused models fed the projected frame (B3) and
// producing logits (B1) always load with the base configuration.
inline constexpr std::array<Bundle, 7> bundles{{
    {NemotronMultilingualModelRole::encoder, names::encoder, "QUENVOX_ENCODER_CU"},
    {NemotronMultilingualModelRole::decoder, names::decoder, "QUENVOX_DECODER_CU"},
    {NemotronMultilingualModelRole::joint, names::joint, "QUENVOX_JOINT_CU"},
    {NemotronMultilingualModelRole::decoderJointArgmax, "decoder_joint_argmax", "QUENVOX_DECODERJOINT_CU"},
    {NemotronMultilingualModelRole::decoderJointNoEncProj, "decoder_joint_noencproj", std::nullopt},
    {NemotronMultilingualModelRole::decoderJoint, "decoder_joint", std::nullopt},
    {NemotronMultilingualModelRole::jointNoEncProjBatched, "joint_noencproj_batched", "QUENVOX_JOINT_BATCHED_CU"},
}};

// The fused decoder-joints in the order a folder's one is chosen: B2, else B3, else B1.
inline constexpr std::array<NemotronMultilingualModelRole, 3> fusedDecoderJoints{
    NemotronMultilingualModelRole::decoderJointArgmax, NemotronMultilingualModelRole::decoderJointNoEncProj,
    NemotronMultilingualModelRole::decoderJoint};

constexpr const Bundle& bundle(NemotronMultilingualModelRole role) {
  for (const auto& entry : bundles) {
    if (entry.role == role) return entry;
  }
  return bundles[0];  // every role has its row
}

inline constexpr std::string_view compiledExtension = ".mlmodelc";
inline constexpr std::string_view packageExtension = ".mlpackage";
inline std::string compiledName(std::string_view name) { return std::string(name) + std::string(compiledExtension); }
inline std::string packageName(std::string_view name) { return std::string(name) + std::string(packageExtension); }

// --- Features ---

// Encoder.
inline constexpr const char* mel = "mel";                      // [1, melFeatures, totalMelFrames] float32
inline constexpr const char* melLength = "mel_length";         // [1] int32 = totalMelFrames
inline constexpr const char* cacheChannel = "cache_channel";   // float32, cacheChannelShape
inline constexpr const char* cacheTime = "cache_time";         // float32, cacheTimeShape
inline constexpr const char* cacheLen = "cache_len";           // [1] int32
inline constexpr const char* promptId = "prompt_id";           // [1] int32: the language's prompt
inline constexpr const char* encoded = "encoded";              // [1, encoderDim, T]: features on dimension 1
inline constexpr const char* encoderProj = "encoder_proj";     // [1, T, 640]: frames on dimension 1
inline constexpr const char* cacheChannelOut = "cache_channel_out";
inline constexpr const char* cacheTimeOut = "cache_time_out";
inline constexpr const char* cacheLenOut = "cache_len_out";
inline constexpr const char* melCacheOut = "mel_cache_out";

// Prediction network, joints and the fused models.
inline constexpr const char* token = "token";                  // [1, 1] int32: the token fed back
inline constexpr const char* tokenLength = "token_length";     // [1] int32 = 1
inline constexpr const char* hiddenIn = "h_in";                // [decoderLayers, 1, decoderHidden] float32
inline constexpr const char* cellIn = "c_in";
inline constexpr const char* hiddenOut = "h_out";
inline constexpr const char* cellOut = "c_out";
inline constexpr const char* decoderOut = "decoder_out";       // [1, H, U]; time step 0 is used
inline constexpr const char* encoderStep = "encoder";          // [1, encoderDim, 1]: one encoder frame
inline constexpr const char* decoderStep = "decoder";          // [1, 640, 1]
inline constexpr const char* logits = "logits";                // scores over the vocabulary and the blank
inline constexpr const char* tokenId = "token_id";             // the fused-argmax model's choice

// Outputs fed back as the next prediction's inputs: never given a preallocated backing.
inline constexpr std::array<std::string_view, 6> loopbackOutputNames{hiddenOut,    cellOut,      cacheChannelOut,
                                                                     cacheTimeOut, cacheLenOut, melCacheOut};

// --- Numbers ---

// Width of a projected encoder frame and of the prediction network's output, as the exports
// fix it (not taken from the metadata).
inline constexpr std::int64_t projectionWidth = 640;
// Frames per speculative window until the batched joint says otherwise.
inline constexpr std::int64_t defaultSpeculativeWindow = 8;
// Mel frames (10 ms) per encoder frame (80 ms).
inline constexpr std::int64_t melFramesPerEncoderFrame = 8;
// The widest speculative window a batched joint may declare: the encoder frames of the
// longest chunk a "metadata.json" may describe. The window sizes the window batch and the
// batched joint's outputs, so a declared K beyond any chunk is refused at load.
inline constexpr std::int64_t maxSpeculativeWindow = StreamingMetadataRules::maxChunkMelFrames / melFramesPerEncoderFrame;
// One encoder frame: 1280 samples, 80 ms.
inline constexpr std::int64_t samplesPerEncoderFrame = 1280;
inline constexpr double secondsPerEncoderFrame = 0.08;
// Tokens one encoder frame may emit before decoding moves on to the next frame.
inline constexpr std::int64_t maxSymbolsPerFrame = 10;
// The consumed head of the audio buffer is dropped once more than this many chunks lie behind.
inline constexpr std::size_t compactionChunks = 16;

// Blank-span rescue: the stream's loudness is watched in windows of one encoder frame (1280
// samples); a run of loud windows is a span. A span keeps up to three quiet windows from before
// it (the pre-roll) and at most 15 s of audio; it closes after two quiet windows in a row and is
// decoded again only when it held two loud windows or more. A token starting from one window
// before the span's first loud window to five after its last one counts as its transcript.
inline constexpr std::int64_t rescuePreRollSamples = 3 * samplesPerEncoderFrame;
inline constexpr std::int64_t rescueSpanCapSamples = 240000;
inline constexpr std::int64_t rescueClosingQuietWindows = 2;
inline constexpr std::int64_t rescueMinSpeechWindows = 2;
inline constexpr std::int64_t rescueLeadWindows = 1;
inline constexpr std::int64_t rescueTrailWindows = 5;
inline constexpr float defaultRescueRmsThreshold = 0.0025f;

// Custom vocabulary: weights above the ceiling (CTC rescoring values) take the default boost.
inline constexpr float vocabularyWeightCeiling = 6.0f;
inline constexpr float vocabularyDefaultBoost = 4.5f;

// --- Variants ---

// The repository holds one variant folder per language group and chunk length, "<group>/<ms>ms"
// (latin/1120ms), under the local folder "<models folder>/nemotron-multilingual".
inline constexpr std::string_view latinGroup = "latin";
inline constexpr std::string_view multilingualGroup = "multilingual";
// Language codes that begin with one of these, in any letter case, take the latin variants.
inline constexpr std::array<std::string_view, 6> latinPrefixes{"en", "es", "fr", "it", "pt", "de"};
// The vocabulary's blank piece: it belongs at the blank id only.
inline constexpr std::string_view blankPiece = "<blank>";
// Added to the vocabulary's name while a repaired one downloads (tokenizer.json.corrupt).
inline constexpr std::string_view setAsideExtension = ".corrupt";

// --- Environment switches ---

inline constexpr const char* smartSpeculativeVariable = "QUENVOX_ENABLE_SMART_SPECULATIVE";
inline constexpr const char* tripleStageVariable = "QUENVOX_DISABLE_TRIPLE_STAGE";
inline constexpr const char* tokenPreallocVariable = "QUENVOX_DISABLE_TOKEN_PREALLOC";
inline constexpr const char* biasLogVariable = "QUENVOX_BIAS_LOG";
inline constexpr const char* vadRmsThresholdVariable = "QUENVOX_VAD_RMS_THRESHOLD";
inline constexpr const char* vadHangoverChunksVariable = "QUENVOX_VAD_HANGOVER_CHUNKS";
inline constexpr const char* rescueRmsThresholdVariable = "QUENVOX_RESCUE_RMS_THRESHOLD";
inline constexpr const char* disableBlankRescueVariable = "QUENVOX_DISABLE_BLANK_RESCUE";

}  // namespace quenvox::NemotronMultilingualTable

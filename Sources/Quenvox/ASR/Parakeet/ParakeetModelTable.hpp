#pragma once

// The Parakeet family's table: the model versions with their constants and repositories, and
// the feature names, shapes and element types of the four models as the
// compiled bundles declare them. Everything else in the family reads these names from here.

#include <array>
#include <cstdint>

#include "Platform/NeuralRuntime/MLMultiArrayDataType.hpp"
#include "Quenvox/ASR/Parakeet/AsrModelVersion.hpp"
#include "Quenvox/ASR/Shared/TdtDecoderState.hpp"
#include "Quenvox/Repo.hpp"
#include "Quenvox/Shared/ASRConstants.hpp"

namespace quenvox {

namespace ParakeetModelTable {

struct VersionRow {
  AsrModelVersion version;
  const char* name;                // the case name, as log lines give it
  Repo repo;
  std::int64_t blankId;            // every id below it is a real vocabulary token
  std::int64_t decoderLayers;      // LSTM layers of the prediction network
  std::int64_t encoderHiddenSize;  // width of one encoder frame
  bool hasFusedEncoder;            // the preprocessor bundle holds the encoder too
  bool isV3Family;                 // the versions with the 8192-token vocabulary
};

inline constexpr std::array<VersionRow, 6> versions{{
    {AsrModelVersion::v2, "v2", Repo::parakeetV2, 1024, 2, 1024, false, false},
    {AsrModelVersion::v3, "v3", Repo::parakeetV3, 8192, 2, 1024, false, true},
    {AsrModelVersion::redux, "redux", Repo::parakeetRedux, 8192, 2, 1024, false, true},
    {AsrModelVersion::ultra, "ultra", Repo::parakeetUltra, 8192, 2, 1024, false, true},
    {AsrModelVersion::tdtCtc110m, "tdtCtc110m", Repo::parakeetTdtCtc110m, 1024, 1, 512, true, false},
    {AsrModelVersion::tdtJa, "tdtJa", Repo::parakeetJa, 3072, 2, 1024, false, false},
}};

constexpr const VersionRow& row(AsrModelVersion version) { return versions[static_cast<std::size_t>(version)]; }

// The repository holding the optional CTC head of tdtCtc110m.
inline constexpr Repo ctcHeadRepo = Repo::parakeetCtc110m;

// Preprocessor: [1, N] float32 samples and [1] int32 valid samples in; the mel features and
// their valid frames out (the encoder's inputs).
inline constexpr const char* audioSignal = "audio_signal";
inline constexpr const char* audioLength = "audio_length";
inline constexpr const char* mel = "mel";
inline constexpr const char* melLength = "mel_length";
// Encoder (or the fused preprocessor): [1, H, T] or [1, T, H] float32 frames, 80 ms each,
// and an array whose element 0 is the valid frame count.
inline constexpr const char* encoderOutput = "encoder";
inline constexpr const char* encoderLength = "encoder_length";

// Decoder (the prediction network): one token in, its projection and the new state out.
inline constexpr const char* targets = "targets";                // [1, 1] int32
inline constexpr const char* targetLength = "target_length";     // [1] int32, always 1
inline constexpr const char* hiddenIn = TdtDecoderState::hiddenInputName;    // [layers, 1, 640] float32
inline constexpr const char* cellIn = TdtDecoderState::cellInputName;
inline constexpr const char* hiddenOut = TdtDecoderState::hiddenOutputName;
inline constexpr const char* cellOut = TdtDecoderState::cellOutputName;
inline constexpr const char* decoderProjection = "decoder";      // [1, 640, 1] or [1, 1, 640] float32
inline constexpr std::int64_t decoderHiddenSize = ASRConstants::decoderHiddenSize;

// Joint: one encoder frame and one projection in, the chosen token, its probability and its
// duration class out (each [1, 1, 1]), and optionally the top-K candidates.
inline constexpr const char* encoderStep = "encoder_step";       // [1, H, 1] float32
inline constexpr const char* decoderStep = "decoder_step";       // [1, 640, 1] float32
inline constexpr const char* tokenId = "token_id";               // int32
inline constexpr const char* tokenProb = "token_prob";           // float32
inline constexpr const char* duration = "duration";              // int32
inline constexpr const char* topKIds = "top_k_ids";              // int32, K elements
inline constexpr const char* topKLogits = "top_k_logits";        // float32, K elements

inline constexpr platform::MLMultiArrayDataType stepType = platform::MLMultiArrayDataType::float32;
inline constexpr platform::MLMultiArrayDataType tokenType = platform::MLMultiArrayDataType::int32;

// English word pieces that a French transcription replaces by another top-K candidate.
inline constexpr std::array<std::int64_t, 44> englishBlocklist{
    506,  1502, 575,  1976, 2530, 1180, 3247, 1868, 1050, 7603, 1974, 5831, 1647, 3109, 924,
    4020, 4250, 1714, 4908, 4223, 6167, 2783, 4396, 3357, 4611, 3470, 6843, 4333, 4980, 1491,
    3592, 2681, 1960, 547,  2336, 750,  1842, 3285, 3629, 1103, 4384, 1535, 4421, 5726};

}  // namespace ParakeetModelTable
}  // namespace quenvox

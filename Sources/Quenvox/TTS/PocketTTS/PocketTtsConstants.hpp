#pragma once

// The fixed numbers of the PocketTTS family: audio framing, tensor widths, the attention-cache
// capacity, chunk budgets, the end-of-speech rule and the sampling temperature; with the file
// and feature names the family's code shares.

#include <cstdint>
#include <string_view>

namespace quenvox::pockettts::PocketTtsConstants {

inline constexpr std::int64_t audioSampleRate = 24000;
inline constexpr std::int64_t samplesPerFrame = 1920;  // one latent frame, 80 ms
inline constexpr std::int64_t latentDim = 32;
inline constexpr std::int64_t transformerDim = 1024;
inline constexpr std::int64_t vocabSize = 4001;
inline constexpr std::int64_t embeddingDim = 1024;
inline constexpr std::int64_t numLsdSteps = 8;  // inside the fused flow decoder; never passed
inline constexpr std::int64_t condPrefillMaxTokens = 256;
inline constexpr float temperature = 0.7f;
inline constexpr float eosThreshold = -4.0f;
inline constexpr std::int64_t shortTextPadFrames = 3;
inline constexpr std::int64_t longTextExtraFrames = 1;
inline constexpr std::int64_t extraFramesAfterDetection = 2;
inline constexpr std::int64_t shortTextWordThreshold = 5;
inline constexpr std::int64_t preferredTokensPerChunk = 50;
inline constexpr std::int64_t maxTokensPerChunk = 512;
inline constexpr std::int64_t kvCacheMaxLen = 512;
inline constexpr std::string_view defaultVoice = "alba";
inline constexpr std::int64_t voicePromptLength = 125;
inline constexpr std::string_view defaultModelsSubdirectory = "Models";

// One cache row per position and layer: 16 heads of 64 values.
inline constexpr std::int64_t cacheHeads = 16;
inline constexpr std::int64_t cacheHeadDim = 64;
inline constexpr std::int64_t cacheRow = cacheHeads * cacheHeadDim;

// Files of a pack's "constants_bin" folder.
namespace Files {
inline constexpr std::string_view bosEmbedding = "bos_emb.bin";
inline constexpr std::string_view textEmbedTable = "text_embed_table.bin";
inline constexpr std::string_view tokenizer = "tokenizer.model";
inline constexpr std::string_view bosBeforeVoice = "bos_before_voice.bin";
inline constexpr std::string_view mimiInitState = "mimi_init_state";
inline constexpr std::string_view voiceExtension = ".safetensors";
}  // namespace Files

// The most bytes a file of "constants_bin" whose size is not fixed may hold; a larger one
// cannot be read. The float files of a known count are bounded by it.
namespace MaxFileBytes {
// 4,001 rows of 1,024 floats: 16 MB.
inline constexpr std::uintmax_t textEmbedTable = std::uintmax_t{256} << 20;
// Some 4,000 pieces with their scores: tens of KiB.
inline constexpr std::uintmax_t tokenizer = std::uintmax_t{16} << 20;
// A preset voice's attention cache: keys and values of up to 512 positions of 1,024 floats for
// each layer, a few MB a layer.
inline constexpr std::uintmax_t voice = std::uintmax_t{256} << 20;
}  // namespace MaxFileBytes

// Fixed feature names of the models.
namespace Features {
inline constexpr std::string_view conditioning = "conditioning";
inline constexpr std::string_view validLen = "valid_len";
inline constexpr std::string_view sequence = "sequence";
inline constexpr std::string_view bosEmb = "bos_emb";
inline constexpr std::string_view position = "position";
inline constexpr std::string_view transformerOut = "transformer_out";
inline constexpr std::string_view latentInit = "latent_init";
inline constexpr std::string_view latentFinal = "latent_final";
inline constexpr std::string_view isEos = "is_eos";
inline constexpr std::string_view newPosition = "new_position";
inline constexpr std::string_view latent = "latent";
inline constexpr std::string_view audio = "audio";
}  // namespace Features

}  // namespace quenvox::pockettts::PocketTtsConstants

#pragma once

// The geometry of one multilingual Nemotron cache-aware streaming export: audio rate, mel
// front end, chunk length, vocabulary and blank id, encoder and decoder widths, the shapes of
// the encoder's two caches, the prompt id of each language and the ids of the language-tag
// tokens. The defaults describe the 1120 ms export; an export describes itself in its
// "metadata.json", every key optional:
//
//   {"chunk_mel_frames": 112, "vocab_size": 13087, "prompt_dictionary": {"en-US": 3, "auto": 101},
//    "lang_tag_token_ids": [13000, 13001], ...}
//
// Time is counted in mel frames of 10 ms (160 samples at 16 kHz).

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace quenvox {

struct NemotronMultilingualStreamingConfig {
  std::int64_t sampleRate = 16000;       // Hz
  std::int64_t melFeatures = 128;        // mel bands per frame
  std::int64_t chunkMelFrames = 112;     // new mel frames per chunk
  std::int64_t chunkMs = 1120;           // chunk length
  std::int64_t preEncodeCache = 9;       // mel frames carried from the previous chunk
  std::int64_t totalMelFrames = 121;     // mel frames of one encoder input (carried + new)
  std::int64_t vocabSize = 13087;        // real tokens
  std::int64_t blankIdx = 13087;         // the joint's last output
  std::int64_t encoderDim = 1024;        // width of an "encoded" frame
  std::int64_t decoderHidden = 640;      // LSTM state width
  std::int64_t decoderLayers = 2;
  std::vector<std::int64_t> cacheChannelShape{1, 24, 56, 1024};
  std::vector<std::int64_t> cacheTimeShape{1, 24, 1024, 8};
  std::int64_t numPrompts = 128;
  std::int64_t defaultPromptId = 101;    // no language, or one the dictionary lacks
  std::map<std::string, std::int64_t> promptDictionary{{"auto", 101}};  // language code to prompt id
  std::set<std::int64_t> langTagTokenIds{};  // ids whose pieces are "<code>"

  // Samples of one chunk: chunkMelFrames x 160.
  std::int64_t chunkSamples() const { return chunkMelFrames * 160; }

  // Reads an export's "metadata.json". A key that is missing, or whose value is not of the
  // field's type (an integer; for the shapes and "lang_tag_token_ids" an array of integers;
  // for "prompt_dictionary" an object of integers), takes the field's fall-back: the default,
  // except "chunk_ms" (chunkMelFrames x 10), "total_mel_frames" (chunkMelFrames + 9, whatever
  // "pre_encode_cache" says) and "blank_idx" (the integer under "vocab_size" when there is
  // one). Unknown keys are ignored. Throws platform::FileError when the file cannot be read,
  // platform::JSONError when it is not JSON, ASRError::processingFailed("Invalid multilingual
  // metadata.json format") when its top level is not an object, and the error of validate().
  static NemotronMultilingualStreamingConfig fromMetadata(const std::filesystem::path& url);
  // The same for the file's text (all errors but the file's).
  static NemotronMultilingualStreamingConfig fromMetadataText(std::string_view text);

  // Checks that the values can size the recogniser's arrays and fill its 32-bit model inputs:
  // 16 kHz; every count positive and bounded (mel bands up to 512, chunks up to 60 s, a
  // vocabulary up to 2^20, widths up to 2^16, up to 64 layers, up to 2^20 prompts, cache
  // tensors of rank 1 to 8 with at most 2^27 elements); fewer carried mel frames than the
  // encoder takes; a blank id within 0...vocabSize; the default and every dictionary prompt id,
  // and every language-tag id, within the signed 32-bit range. Throws
  // ASRError::processingFailed naming the key.
  void validate() const;

  // The prompt id of a language code: the code itself, then with "_" made "-" (en_US finds
  // en-US), then as language-REGION (EN-us finds en-US), then its language alone (fr-CA finds
  // fr); no code, the empty code, or none of these in the dictionary gives defaultPromptId.
  std::int64_t promptId(const std::optional<std::string_view>& language) const;

  bool operator==(const NemotronMultilingualStreamingConfig&) const = default;

 private:
  // The fields of a top-level object, then validate().
  static NemotronMultilingualStreamingConfig read(const nlohmann::json& object);
};

}  // namespace quenvox

#pragma once

// The embedding tables and the voice that ship beside the Chatterbox model bundles as
// safetensors files, read into plain float tables.

#include <cstdint>
#include <filesystem>
#include <vector>

#include "Quenvox/TTS/Chatterbox/ChatterboxConfig.hpp"

namespace quenvox {

struct ChatterboxTables {
  // Row-major: row r is values[r * cols, (r + 1) * cols).
  struct Table {
    std::int64_t rows = 0;
    std::int64_t cols = 0;
    std::vector<float> values;

    const float* row(std::int64_t r) const { return values.data() + r * cols; }
    friend bool operator==(const Table&, const Table&) = default;
  };

  // One speaker.
  struct Voice {
    Table condEmb;                          // "t3_cond_emb": conditioning rows before the text, 1024 wide
    std::vector<std::int32_t> promptTokens;  // "prompt_token": speech tokens of the reference recording
    Table promptFeat;                       // "prompt_feat": its mel frames, 80 bins, two per prompt token
    std::vector<float> embedding;           // "embedding": 192 speaker values for the flow model
  };

  // The Nano family's tables; their sizes are its loader's business.
  struct Nano {
    Table textEmb;
    Table speechEmb;
  };

  Table textEmb;    // "text_emb": one row per text token id
  Table speechEmb;  // "speech_emb": one row per speech token id
  Table textPos;    // "text_pos_emb": text positions
  Table speechPos;  // "speech_pos_emb": speech positions

  // Throw ChatterboxError malformedAsset (or the file-system error) for a bad file.
  static ChatterboxTables load(const std::filesystem::path& tablesURL);
  static Voice loadVoice(const std::filesystem::path& voiceURL);
  // The shapes the multilingual models of `config` need; throws malformedAsset "tables
  // dimensions mismatch" or "voice dimensions mismatch".
  static void validate(const ChatterboxTables& tables, const Voice& voice, const ChatterboxConfig& config = {});
};

}  // namespace quenvox

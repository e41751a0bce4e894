/*
 * Reads the four embedding tables and a speaker voice from safetensors files and checks their
 * shapes against a model configuration. load and loadVoice only read; loadVoice also range-checks
 * the prompt tokens. validate compares both against the configuration, so it runs after both
 * loads.
 */
#include "Quenvox/TTS/Chatterbox/Assets/ChatterboxTables.hpp"

#include "Quenvox/TTS/Chatterbox/Assets/SafetensorsFile.hpp"
#include "Quenvox/TTS/Chatterbox/ChatterboxConstants.hpp"
#include "Quenvox/TTS/Chatterbox/ChatterboxError.hpp"

namespace quenvox {

ChatterboxTables ChatterboxTables::load(const std::filesystem::path& tablesURL) {
  const chatterbox::SafetensorsFile file(tablesURL);
  ChatterboxTables tables;
  // Each table() call throws for a missing tensor, an unsupported dtype, or a shape that disagrees
  // with its data.
  tables.textEmb = file.table("text_emb");
  tables.speechEmb = file.table("speech_emb");
  tables.textPos = file.table("text_pos_emb");
  tables.speechPos = file.table("speech_pos_emb");
  return tables;
}

ChatterboxTables::Voice ChatterboxTables::loadVoice(const std::filesystem::path& voiceURL) {
  const chatterbox::SafetensorsFile file(voiceURL);
  Voice voice;
  voice.condEmb = file.table("t3_cond_emb");
  voice.promptFeat = file.table("prompt_feat");
  voice.promptTokens = file.int32Values("prompt_token");
  // Only the flat values are kept; the embedding's shape is dropped, and validate checks just its
  // length.
  voice.embedding = file.table("embedding").values;
  // The prompt tokens index the flow model's speech-token table.
  for (const auto token : voice.promptTokens) {
    // A token outside [0, speechVocabSize) would index past the flow model's speech-token table.
    if (token < 0 || token >= ChatterboxConstants::speechVocabSize) {
      throw ChatterboxError::malformedAsset("voice prompt token " + std::to_string(token) + " is outside the speech vocabulary");
    }
  }
  return voice;
}

void ChatterboxTables::validate(const ChatterboxTables& tables, const Voice& voice, const ChatterboxConfig& config) {
  // Width must match exactly; a table may have spare rows but not too few.
  const auto wide = [&](const Table& table, std::int64_t minimumRows) {
    return table.cols == config.hiddenSize && table.rows >= minimumRows;
  };
  if (!wide(tables.textEmb, config.textVocabSize) || !wide(tables.speechEmb, config.outputVocabSize) ||
      !wide(tables.textPos, config.prefillLength) || !wide(tables.speechPos, config.maxContext)) {
    throw ChatterboxError::malformedAsset("tables dimensions mismatch");
  }
  // The mel prompt holds two frames per token. For example, 150 prompt tokens need exactly 300
  // rows, no more than melFrameBucket, each melChannels wide.
  if (voice.condEmb.cols != config.hiddenSize || voice.promptFeat.cols != config.melChannels ||
      voice.promptFeat.rows > config.melFrameBucket ||
      voice.promptFeat.rows != 2 * static_cast<std::int64_t>(voice.promptTokens.size()) ||
      voice.embedding.size() != static_cast<std::size_t>(config.speakerEmbeddingSize)) {
    throw ChatterboxError::malformedAsset("voice dimensions mismatch");
  }
}

}  // namespace quenvox

/*
 * Serialises TokenizerContents into a minimal tokenizer.json with a BPE model, and builds the
 * letter tokenizer that the rescorer fixtures load.
 */
#include "QuenvoxCustomVocabularyTests/TokenizerFixtures.hpp"

#include <nlohmann/json.hpp>

#include "Support/TemporaryDirectory.hpp"

namespace quenvoxtests {

void writeTokenizer(const std::filesystem::path& folder, const TokenizerContents& contents) {
  nlohmann::json vocab = nlohmann::json::object();
  // Pieces become object keys, so a repeated piece keeps only its last id.
  for (const auto& [piece, id] : contents.vocab) vocab[piece] = id;
  nlohmann::json added = nlohmann::json::array();
  // Every added token is written with "special" set to true.
  for (const auto& [content, id] : contents.addedTokens) added.push_back({{"content", content}, {"id", id}, {"special", true}});
  const nlohmann::json document = {
      {"version", "1.0"},
      {"added_tokens", added},
      {"normalizer", nullptr},
      {"model", {{"type", "BPE"}, {"unk_token", "<unk>"}, {"vocab", vocab}, {"merges", contents.merges}}},
  };
  testsupport::writeFile(folder / "tokenizer.json", document.dump());
}

TokenizerContents letterTokenizer() {
  TokenizerContents contents;
  contents.vocab = {{"<unk>", 0}, {"\u2581", 1}};
  // 'a' to 'z' take ids 2 to 27.
  for (char c = 'a'; c <= 'z'; ++c) contents.vocab.emplace_back(std::string(1, c), 2 + (c - 'a'));
  const std::vector<std::string> merged = {"\u2581a", "ab", "\u2581ab", "cd", "\u2581n", "\u2581ne", "\u2581new",
                                           "yo", "yor", "york", "\u2581york"};
  // The merged pieces take ids 100 to 110 in list order, so "▁new" is 106 and "▁york" is 110, all
  // below the rescorer's blank at 127.
  for (std::size_t i = 0; i < merged.size(); ++i) contents.vocab.emplace_back(merged[i], 100 + static_cast<std::int64_t>(i));
  // Merge ranks follow list order. With the marker, "york" goes ▁ y o r k → yo → yor → york →
  // ▁york (110), and "new" goes ▁n → ▁ne → ▁new (106).
  contents.merges = {"\u2581 a", "a b", "\u2581 ab", "c d", "\u2581 n", "\u2581n e", "\u2581ne w",
                 "y o", "yo r", "yor k", "\u2581 york"};
  return contents;
}

}  // namespace quenvoxtests

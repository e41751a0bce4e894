#pragma once

// The Japanese front end of the Kokoro synthesizer: Japanese text to the IPA string the Kokoro
// vocabulary encodes, through normalisation, the MeCab lattice over the dictionary of the asset
// folder, the word list and the kana romaniser. Callers fold half-width forms first
// (JapaneseCutlet::foldingHalfWidthForms). Nothing changes after construction, so phonemize
// may run on any thread.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "Quenvox/TTS/ZoruviVov/G2P/Japanese/JapaneseTokenizer.hpp"
#include "Quenvox/TTS/ZoruviVov/G2P/Japanese/JapaneseWordList.hpp"

namespace quenvox {

class JapaneseG2P {
 public:
  static constexpr std::string_view wordListFileName = "ja_words.txt";

  // Opens "sys.dic", "unk.dic", "char.bin" and "matrix.bin" of `directory` (the dictionary's
  // errors pass unchanged) and reads "ja_words.txt" (the file system's error when it cannot be
  // read; a file-system domain error when it is not UTF-8).
  explicit JapaneseG2P(const std::filesystem::path& directory);

  // Throws ZoruviVovError::inputProcessingFailed for text that is empty once trimmed, and when
  // nothing readable comes out (a lone unknown kanji, say).
  std::string phonemize(std::string_view text) const;

  const JapaneseTokenizer& tokenizer() const { return tokenizer_; }
  const JapaneseWordList& dictionaryWords() const { return dictionaryWords_; }

 private:
  JapaneseTokenizer tokenizer_;
  JapaneseWordList dictionaryWords_;
};

}  // namespace quenvox

#pragma once

// Chinese text to the phoneme string of the Kokoro Mandarin voices: numbers and punctuation
// normalised; the text segmented (the caller's lexicon, then the longest dictionary phrase,
// else runs of unknown characters cut by the HMM); first dictionary readings, with the g2pW
// model choosing the readings of polyphones read alone; erhua and tone sandhi over each stretch
// of syllables; each syllable spelt in the Bopomofo-based alphabet with its tone digit.
// Punctuation, spaces and other text pass through; nothing separates the symbols.
//
// A value: copies share the dictionary, the HMM and the g2pW model, so they are cheap. Only the
// custom lexicon is replaced after building. phonemize keeps no state and may run on any
// threads at once.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Quenvox/TTS/ZoruviVov/G2P/Mandarin/MandarinCustomLexicon.hpp"
#include "Quenvox/TTS/ZoruviVov/G2P/Mandarin/MandarinPinyinNormalizer.hpp"

namespace quenvox {

class MandarinPinyinDict;
class MandarinJiebaHmm;
class MandarinG2pwModel;

class MandarinG2P {
 public:
  // One piece of the segmented text.
  struct Pinyin {
    std::vector<std::string> readings;  // one dictionary reading per character
    std::int64_t hanziCount = 0;
  };
  struct Syllables {
    std::vector<MandarinPinyinNormalizer::Syllable> syllables;  // a lexicon word's, or a g2pW choice
  };
  struct Punctuation {
    std::string text;  // one character of MandarinBopomofoMap::allowedPunctuation()
  };
  struct Literal {
    std::string text;  // passed through unchanged
  };
  using Segment = std::variant<Pinyin, Syllables, Punctuation, Literal>;

  struct PolyphoneTarget {
    std::int64_t segmentIdx = 0;  // the one-character Pinyin segment
    std::int64_t charPos = 0;     // its character in the normalised text
  };
  struct SegmentResult {
    std::vector<Segment> segments;
    std::vector<PolyphoneTarget> targets;
  };

  // Without an HMM every unknown character is its own word; without g2pW every polyphone takes
  // its first reading. The custom lexicon starts empty.
  MandarinG2P(std::shared_ptr<const MandarinPinyinDict> dict, std::shared_ptr<const MandarinJiebaHmm> jiebaHmm,
              std::shared_ptr<const MandarinG2pwModel> g2pw);
  MandarinG2P(std::shared_ptr<const MandarinPinyinDict> dict, MandarinCustomLexicon customLexicon);

  // Throws ZoruviVovError::inputProcessingFailed: "(empty input)" when nothing is left after
  // normalisation, "Mandarin G2P produced no phonemes for input '<text>'" when nothing could
  // be spoken. A g2pW failure is logged and the first readings stand.
  std::string phonemize(std::string_view text) const;

  // At least one scalar of the CJK ideograph blocks (or 〇).
  static bool looksLikeHanzi(std::string_view text);

  const MandarinCustomLexicon& customLexicon() const { return *customLexicon_; }
  void setCustomLexicon(MandarinCustomLexicon lexicon);

  const MandarinPinyinDict& dict() const { return *dict_; }
  const MandarinJiebaHmm* jiebaHmm() const { return jiebaHmm_.get(); }
  const std::shared_ptr<const MandarinG2pwModel>& g2pw() const { return g2pw_; }

 private:
  static std::string normalizeText(std::string_view text);
  SegmentResult segment(const std::vector<std::string_view>& chars) const;
  // A run of characters that start no known word, from character `start` on.
  void convertRun(const std::vector<std::string_view>& run, std::int64_t start, SegmentResult& result) const;
  static void emitLexiconHit(const std::vector<MandarinCustomLexicon::Token>& tokens, std::vector<Segment>& segments);
  void applyG2pw(const std::vector<std::string_view>& chars, SegmentResult& result) const;

  std::shared_ptr<const MandarinPinyinDict> dict_;
  std::shared_ptr<const MandarinJiebaHmm> jiebaHmm_;
  std::shared_ptr<const MandarinG2pwModel> g2pw_;
  std::shared_ptr<const MandarinCustomLexicon> customLexicon_;
};

}  // namespace quenvox

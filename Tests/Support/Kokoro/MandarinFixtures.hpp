#pragma once

// Mandarin front-end fixtures: pinyin dictionary records and a small dictionary, and the g2pW
// model's double with its two text files.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Support/Kokoro/KokoroFixtures.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace quenvox {
class MandarinG2pwModel;
class MandarinPinyinDict;
}  // namespace quenvox

namespace kokorotests {

// One pinyin_single.bin record (scalar, readings) and one pinyin_phrases.bin record.
std::string pinyinSingle(std::uint32_t scalar, const std::vector<std::string>& readings);
std::string pinyinPhrase(const std::string& phrase, const std::vector<std::string>& readings);

// The readings the Mandarin tests speak with: 你 nǐ, 好 hǎo (also hào), 行 xíng (also háng),
// 很 hěn, 中 zhōng (also zhòng), 哪 nǎ (also na), 儿 ér, 人 rén, 银 yín, 国 guó, 三 sān, 银行 yín háng, 中国 zhōng guó,
// 中国人 zhōng guó rén.
struct MandarinDictionaryData {
  std::map<std::uint32_t, std::vector<std::string>> singles;
  std::map<std::string, std::vector<std::string>> phrases;
  std::string singlesBytes() const;
  std::string phrasesBytes() const;
  std::shared_ptr<const quenvox::MandarinPinyinDict> dictionary() const;
};
MandarinDictionaryData mandarinDictionaryData();
// "pinyin_single.bin" and "pinyin_phrases.bin" of the data in `folder`.
void writeMandarinDictionary(const std::filesystem::path& folder, const MandarinDictionaryData& data);

// The g2pW model's double over the real features. Its vocabulary is [PAD] [UNK] [CLS] [SEP]
// then the characters; its catalogue the readings in order. For a prediction it reads the
// character at "target_position" and scores that character's favoured label 5, its other
// candidates 0, and every label that is no candidate of it 9: only a choice kept to the
// character's own candidates comes out as scripted.
class G2pwDouble {
 public:
  enum class Answer { float32, float16, float64, int32, withoutLogits, failing };

  // The characters 你 好 行 很 中 哪 儿 人 银; the readings 行 ㄒㄧㄥˊ, 行 ㄏㄤˊ, 好 ㄏㄠˇ, 好 ㄏㄠˋ,
  // 中 ㄓㄨㄥ, 中 ㄓㄨㄥˋ, 哪 ㄋㄚˇ, 哪 ㄋㄚ˙.
  G2pwDouble();

  void favour(const std::string& character, const std::string& label);
  // "vocab.txt", "POLYPHONIC_CHARS.txt" and "g2pw.mlmodelc" in `folder`.
  void write(const std::filesystem::path& folder, Answer answer = Answer::float32) const;
  // A model over files written to a folder of its own, with length 512.
  std::shared_ptr<const quenvox::MandarinG2pwModel> model(Answer answer = Answer::float32) const;

  std::string vocabText() const;
  std::string catalogText() const;
  int predictions() const;
  // The characters the predictions were asked about, in order.
  std::vector<std::string> askedCharacters() const;

 private:
  struct State {
    mutable std::mutex lock;
    std::vector<std::string> characters;
    std::vector<std::pair<std::string, std::string>> readings;
    std::map<std::string, std::string> favoured;
    int predictions = 0;
    std::vector<std::string> asked;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
  // Folders of the models made by model(), kept while the double lives.
  std::shared_ptr<std::vector<std::unique_ptr<testsupport::TemporaryDirectory>>> folders_ =
      std::make_shared<std::vector<std::unique_ptr<testsupport::TemporaryDirectory>>>();
};

// A "vocab.json" holding the letters of vocabJSON() and every symbol of the Mandarin phoneme
// alphabet (initials, finals, ㄦ, tone digits, the front end's punctuation).
std::string mandarinVocabJSON();
// Three Jieba tables that cut every run into single characters.
struct JiebaTableBytes {
  std::string start;
  std::string trans;
  std::string emit;
};
JiebaTableBytes jiebaTableBytes();

// Serves the Mandarin front end on the hub: the dictionary and the Jieba tables below
// "ANE-zh/assets", and in the "ANE-zh" repository the g2pW double's two text files and bundle
// and mandarinVocabJSON() as its vocabulary.
void serveMandarinFrontEnd(KokoroHub& hub, const G2pwDouble& g2pw);

}  // namespace kokorotests

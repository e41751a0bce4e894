// Any bytes through the Japanese front end: the part before the first NUL byte as "ja_words.txt"
// (read from a file: a word list or the encoding error), the rest as text, folded, normalised,
// tokenized over a small dictionary laid out like the standard one, and romanised with the
// word list. The tokenizer's surfaces spell the text without its white space, and the phonemes
// have no leading, trailing or double space.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "FuzzInputFile.hpp"
#include "Platform/Core/DomainError.hpp"
#include "Platform/Text/UnicodeText.hpp"
#include "Quenvox/TTS/ZoruviVov/G2P/Japanese/JapaneseCutlet.hpp"
#include "Quenvox/TTS/ZoruviVov/G2P/Japanese/JapaneseNumberReader.hpp"
#include "Quenvox/TTS/ZoruviVov/G2P/Japanese/JapaneseTokenizer.hpp"
#include "Quenvox/TTS/ZoruviVov/G2P/Japanese/JapaneseWordList.hpp"
#include "Support/Kokoro/KokoroFrontEndFixtures.hpp"

namespace {

namespace Text = platform::UnicodeText;
using namespace quenvox;

void check(bool condition) {
  if (!condition) std::abort();
}

const JapaneseTokenizer& fuzzTokenizer() {
  static const JapaneseTokenizer* tokenizer = [] {
    const auto folder = fuzzing::inputFolder() / "dictionary";
    kokorotests::writeJapaneseFrontEnd(folder,
                                       {{"日本", 0, 0, 100, "名詞,ニッポン,にっぽん"},
                                        {"東京", 0, 0, 100, "名詞,トーキョー,とうきょう"},
                                        {"は", 0, 0, 100, "助詞,ワ,は"},
                                        {"新", 0, 0, 100, "名詞,シン,しん"},
                                        {"」", 0, 0, 100, "記号,*,*"},
                                        {"「", 0, 0, 100, "記号,*,*"},
                                        {"。", 0, 0, 100, "記号,*,*"}},
                                       "日本\n");
    return new JapaneseTokenizer(std::make_shared<const JapaneseMecabDictionary>(folder));
  }();
  return *tokenizer;
}

std::string withoutWhiteSpace(std::string_view text) {
  std::string out;
  for (std::size_t offset = 0; offset < text.size();) {
    const char32_t scalar = Text::decode(text, offset);
    if (!Text::isWhitespace(scalar)) Text::appendScalar(out, scalar);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto split = bytes.find('\0');
  const auto listBytes = bytes.substr(0, split);
  const auto text = split == std::string_view::npos ? std::string_view() : bytes.substr(split + 1);

  std::optional<JapaneseWordList> list;
  try {
    list = JapaneseWordList::read(
        fuzzing::writeInput(reinterpret_cast<const std::uint8_t*>(listBytes.data()), listBytes.size(), "ja_words.txt"));
    check(Text::sanitized(listBytes) == listBytes);
  } catch (const platform::DomainError& error) {
    check(error.code() == platform::FileSystemErrorCode::inapplicableStringEncoding);
    list.emplace();
  }

  const auto& tokenizer = fuzzTokenizer();
  const std::string folded = JapaneseCutlet::foldingHalfWidthForms(text);
  const std::string normalized = JapaneseCutlet::normalize(folded);
  std::string spelled;
  for (const auto& word : tokenizer.tokenize(normalized)) spelled += word.surface;
  check(spelled == withoutWhiteSpace(normalized));

  const std::string phonemes = JapaneseCutlet::phonemize(folded, tokenizer, *list);
  check(phonemes.empty() || (phonemes.front() != ' ' && phonemes.back() != ' '));
  check(phonemes.find("  ") == std::string::npos);

  JapaneseNumberReader::hiragana(text.substr(0, 16));
  return 0;
}

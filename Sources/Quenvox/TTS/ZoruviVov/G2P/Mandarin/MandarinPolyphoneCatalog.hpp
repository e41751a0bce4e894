#pragma once

// The polyphones the g2pW model can resolve, read from "POLYPHONIC_CHARS.txt": one candidate
// reading per line, "<hanzi><spaces or tabs><Bopomofo label>", "#" comments. The distinct
// labels sorted by code point are the model's output classes (label k is class k); a
// character's candidates keep file order. Immutable once built.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Platform/Core/Error.hpp"
#include "Quenvox/TTS/ZoruviVov/G2P/Mandarin/MandarinPinyinNormalizer.hpp"

namespace quenvox {

class MandarinPolyphoneCatalog {
 public:
  class LoadError : public platform::Error {
   public:
    static LoadError malformed(std::string detail) { return LoadError(std::move(detail)); }
    const std::string& detail() const { return detail_; }
    std::string localizedDescription() const override { return "POLYPHONIC_CHARS.txt parse error: " + detail_; }

   private:
    explicit LoadError(std::string detail) : detail_(std::move(detail)) {}
    std::string detail_;
  };

  // An empty or comment-only text gives an empty catalog. Throws LoadError on the first bad
  // line, and for bytes that are not UTF-8.
  explicit MandarinPolyphoneCatalog(std::string_view text);
  // The most bytes the file may hold; a larger one cannot be read. It lists the polyphonic
  // characters with their readings, some thousands of short lines.
  static constexpr std::uintmax_t maxFileBytes = std::uintmax_t{4} << 20;

  // Read failures pass unchanged; a file that is not UTF-8 text fails like one that cannot be
  // read (platform::FileError).
  static MandarinPolyphoneCatalog load(const std::filesystem::path& fileURL);

  // Label indices of a character's candidates; none for a character the file does not list.
  const std::vector<std::int64_t>* candidates(std::string_view character) const;
  std::optional<std::string> bopomofo(std::int64_t label) const;
  std::optional<std::string> bopomofoDigitForm(std::int64_t label) const;

  // The final tone mark (ˊ ˇ ˋ ˙) as its digit 2-5, else "1" appended: ㄓㄨㄥˋ gives ㄓㄨㄥ4.
  static std::string toneDigitForm(std::string_view label);
  // The label as the pinyin syllable the dictionary road spells ("v" for ü, y and w for a
  // missing initial) with its tone: ㄒㄧㄥˊ gives xing tone 2, ㄌㄩˋ lv tone 4. None for a
  // label that is no Bopomofo syllable.
  static std::optional<MandarinPinyinNormalizer::Syllable> syllable(std::string_view label);

  const std::vector<std::string>& chars() const { return chars_; }
  const std::vector<std::string>& labels() const { return labels_; }
  const std::unordered_map<std::string, std::vector<std::int64_t>>& candidatesByChar() const { return candidatesByChar_; }
  const std::unordered_map<std::string, std::int64_t>& charIndex() const { return charIndex_; }

 private:
  std::vector<std::string> chars_;
  std::vector<std::string> labels_;
  std::unordered_map<std::string, std::vector<std::int64_t>> candidatesByChar_;
  std::unordered_map<std::string, std::int64_t> charIndex_;
};

}  // namespace quenvox

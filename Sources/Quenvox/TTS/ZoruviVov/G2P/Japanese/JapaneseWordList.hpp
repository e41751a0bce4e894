#pragma once

// The word list of the Japanese front end ("ja_words.txt": UTF-8, one word per line): runs of
// words of one category whose joined surfaces are listed are read as one word, so the context
// rules see across the join. Immutable once read.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace quenvox {

class JapaneseWordList {
 public:
  JapaneseWordList() = default;
  explicit JapaneseWordList(const std::vector<std::string>& words);

  // Lines split at every line break (CR LF once), empty lines dropped, spaces and tabs trimmed
  // from both ends. The text must be valid UTF-8.
  static JapaneseWordList parse(std::string_view text);
  // The most bytes a word list may hold; a larger one cannot be read. A dictionary's word list
  // holds some hundreds of thousands of words, a few MB.
  static constexpr std::uintmax_t maxFileBytes = std::uintmax_t{64} << 20;
  // Throws the file system's error for a file that cannot be read, and a file-system domain
  // error (inapplicable string encoding) for bytes that are not UTF-8.
  static JapaneseWordList read(const std::filesystem::path& url);

  bool contains(std::string_view word) const { return words_.find(word) != words_.end(); }
  // The UTF-8 bytes of the longest word: a longer join cannot be listed.
  std::size_t longestBytes() const { return longestBytes_; }
  std::size_t size() const { return words_.size(); }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  std::unordered_set<std::string, Hash, std::equal_to<>> words_;
  std::size_t longestBytes_ = 0;
};

}  // namespace quenvox

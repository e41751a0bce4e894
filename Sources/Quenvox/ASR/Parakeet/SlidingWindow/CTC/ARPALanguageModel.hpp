#pragma once

// A word-level unigram and bigram language model read from an ARPA text file:
//
//   \data\ (header)
//   ngram 1=3
//   \1-grams:
//   -1.0<TAB>hello<TAB>-0.3
//   \2-grams:
//   -0.2<TAB>hello world
//   \end\ (end)
//
// Fields are separated by tabs or spaces, so the words of an n-gram may be written apart by
// either. Base-10 logarithms in the file become natural logarithms. An immutable value.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace quenvox {

class ARPALanguageModel {
 public:
  struct Entry {
    float logProb = 0;  // natural log
    float backoff = 0;  // natural log
    bool operator==(const Entry&) const = default;
  };

  static constexpr float log10ToNat = 2.3025851f;  // ln 10
  // The log-probability of a word the model does not know.
  static constexpr float unkLogProb = -23.026f;

  // Reads the file. Throws ARPAError::cannotOpen when it cannot be opened and
  // ARPAError::cannotRead when reading it fails part-way. A data line whose first field is not
  // a number, that is not UTF-8 or that is longer than ARPALineReader::maximumLineLength is
  // skipped with a warning; reading stops at "\end\" or at the end of the file, and a later
  // line for the same n-gram replaces an earlier one.
  static ARPALanguageModel load(const std::filesystem::path& path);

  // log P(word | prev): the stored bigram when there is one, otherwise the history's backoff
  // (0 without a known history) plus the word's unigram probability (unkLogProb when unknown).
  float score(std::string_view word, const std::optional<std::string>& prev) const;

  const std::unordered_map<std::string, Entry>& unigrams() const { return unigrams_; }
  // History word -> word -> entry.
  const std::unordered_map<std::string, std::unordered_map<std::string, Entry>>& bigrams() const { return bigrams_; }

  bool operator==(const ARPALanguageModel&) const = default;

 private:
  std::unordered_map<std::string, Entry> unigrams_;
  std::unordered_map<std::string, std::unordered_map<std::string, Entry>> bigrams_;
};

}  // namespace quenvox

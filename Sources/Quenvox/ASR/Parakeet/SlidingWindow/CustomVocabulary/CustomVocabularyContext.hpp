#pragma once

// A custom vocabulary as vocabulary boosting takes it: the terms in file order and the
// thresholds of the whole vocabulary. Loaded from a JSON document or from the line format
// (one term per line, "Term: alias, alias", "#" comments), with every term text cleaned on
// the way in.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "Quenvox/ASR/Parakeet/SlidingWindow/CustomVocabulary/ContextBiasingConstants.hpp"
#include "Quenvox/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyTerm.hpp"
#include "Quenvox/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/CtcModels.hpp"

namespace quenvox {

struct CustomVocabularyContext {
  std::vector<CustomVocabularyTerm> terms{};  // duplicates allowed
  float alpha = ContextBiasingConstants::defaultAlpha;
  float minCtcScore = ContextBiasingConstants::defaultMinVocabCtcScore;
  // The similarity threshold of terms without one of their own.
  float minSimilarity = ContextBiasingConstants::defaultMinSimilarity;
  float minCombinedConfidence = ContextBiasingConstants::defaultMinCombinedConfidence;
  // Terms of fewer characters stay in the list but are never spotted or rescored.
  std::int64_t minTermLength = 3;

  using Encoder = std::function<std::vector<std::int64_t>(const std::string& text)>;

  struct TokenizingResult;
  struct LoadedWithCtcTokens;

  // The most bytes a vocabulary file may hold; a larger one cannot be read (FileError, file too
  // large). Every term is spotted in every window, so a working vocabulary holds some hundreds
  // of terms with their aliases, tens of KiB: 4 MiB is far above that.
  static constexpr std::uintmax_t maxFileBytes = std::uintmax_t{4} << 20;

  // Reads the file and picks the loader: JSON when the first byte after a byte-order mark and
  // leading blanks and line breaks is "{", the line format otherwise (empty files included).
  static CustomVocabularyContext loadVocabularyFile(const std::filesystem::path& file);
  // A JSON document. Throws platform::FileError when the file cannot be read and
  // platform::JSONError when the document is malformed; nothing is loaded then.
  static CustomVocabularyContext load(const std::filesystem::path& file);
  // The line format (UTF-8). Throws platform::FileError, or platform::DomainError when the
  // file is not UTF-8 text.
  static CustomVocabularyContext loadFromSimpleFormat(const std::filesystem::path& file);

  // Makes the variant's CTC models present in the model cache and loads them, loads the
  // vocabulary file, and encodes every term with the cache folder's CTC tokenizer (replacing
  // any ids the file gave; supplied token ids are dropped). Throws what the download, the model
  // load, the vocabulary load or the tokenizer load throws.
  static LoadedWithCtcTokens loadWithCtcTokens(const std::string& path, CtcModelVariant ctcVariant);

  // A copy in which every term has CTC ids: terms with non-empty ids are kept, the others
  // encoded; a term whose encoding is empty is left out and named in `dropped`.
  TokenizingResult tokenizingMissingCtcTokens(const Encoder& encoder) const;

  bool operator==(const CustomVocabularyContext&) const = default;
};

struct CustomVocabularyContext::TokenizingResult {
  CustomVocabularyContext context;
  std::int64_t tokenized = 0;        // terms that received CTC ids
  std::vector<std::string> dropped{};  // texts of terms the encoder gave no ids
};

struct CustomVocabularyContext::LoadedWithCtcTokens {
  CustomVocabularyContext vocab;
  CtcModels models;
};

}  // namespace quenvox

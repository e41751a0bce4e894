#pragma once

// The English pronunciation lexicon "us_lexicon_cache.json" that the English front ends look
// words up in before they ask the neural model, read once per instance from the folder the
// calling family passes and filtered to the phoneme tokens the family's model can encode.
// Each family owns its own instance; calls on one instance run one at a time.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Quenvox/Shared/AppLogger.hpp"

namespace quenvox {

class LexiconAssetCache {
 public:
  // Word to phoneme tokens, in order.
  using Dictionary = std::unordered_map<std::string, std::vector<std::string>>;

  // The file's two objects: "lower" (the lower-case lexicon) and "caseSensitive" (entries whose
  // reading depends on the written form: names, abbreviations).
  struct CachePayload {
    Dictionary lower;
    Dictionary caseSensitive;
  };

  // The current dictionaries, shared without copying.
  struct Lexicons {
    std::shared_ptr<const Dictionary> word;
    std::shared_ptr<const Dictionary> caseSensitive;
  };

  static constexpr std::string_view fileName = "us_lexicon_cache.json";
  // The most bytes the file may hold; a larger one cannot be read. It lists some hundreds of
  // thousands of words with their phonemes, tens of MB at most.
  static constexpr std::uintmax_t maxFileBytes = std::uintmax_t{64} << 20;

  LexiconAssetCache();

  // Loads the lexicon from `kokoroDirectory` unless a load with a non-empty case-sensitive part
  // has succeeded. Throws TTSError::processingFailed: the file is missing, it cannot be read
  // or decoded (which also empties the cache), or no entry keeps an allowed token.
  void ensureLoaded(const std::filesystem::path& kokoroDirectory, const std::set<std::string, std::less<>>& allowedTokens);

  // Both dictionaries, empty before a successful load.
  Lexicons lexicons() const;
  bool isLoaded() const;

  // The file's contents decoded; throws platform::JSONError for anything but an object whose
  // "lower" and "caseSensitive" are objects of arrays of strings.
  static CachePayload decodePayload(std::string_view json);
  // Each entry keeps, in order, only its allowed tokens; an entry left with none stays, empty.
  static Dictionary filtered(const Dictionary& dictionary, const std::set<std::string, std::less<>>& allowedTokens);

 private:
  static const AppLogger& logger();

  mutable std::mutex lock_;
  std::shared_ptr<const Dictionary> wordToPhonemes_;
  std::shared_ptr<const Dictionary> caseSensitiveWordToPhonemes_;
  bool isLoaded_ = false;
};

}  // namespace quenvox

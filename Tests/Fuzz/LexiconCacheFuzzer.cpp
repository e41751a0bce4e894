// Any bytes as "us_lexicon_cache.json": loading either succeeds with only allowed tokens or
// fails with the cache's own error, leaving the cache in one of its two states.

#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "FuzzInputFile.hpp"
#include "Quenvox/TTS/Shared/LexiconAssetCache.hpp"
#include "Quenvox/TTS/Shared/TTSError.hpp"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quenvox::AppLogger::setMinimumLevel(quenvox::AppLogger::Level::fault);
  fuzzing::writeInput(data, size, std::string(quenvox::LexiconAssetCache::fileName));
  const std::set<std::string, std::less<>> allowed{"a", "b", "\xC9\x99"};
  quenvox::LexiconAssetCache cache;
  try {
    cache.ensureLoaded(fuzzing::inputFolder(), allowed);
  } catch (const quenvox::TTSError& error) {
    check(error.kind() == quenvox::TTSError::Kind::processingFailed);
    check(!cache.isLoaded() && cache.lexicons().word->empty());
    return 0;
  }
  const auto lexicons = cache.lexicons();
  bool usable = false;
  for (const auto* dictionary : {lexicons.word.get(), lexicons.caseSensitive.get()}) {
    for (const auto& [word, tokens] : *dictionary) {
      for (const std::string& token : tokens) check(allowed.contains(token));
      if (dictionary == lexicons.word.get() && !tokens.empty()) usable = true;
    }
  }
  check(cache.isLoaded() && usable);
  return 0;
}

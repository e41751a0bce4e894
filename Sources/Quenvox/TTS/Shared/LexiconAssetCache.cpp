/*
 * Two immutable dictionaries are held through shared pointers behind one mutex. `ensureLoaded`
 * reads the file, decodes it with `decodePayload` and strips disallowed tokens with `filtered`,
 * working only in locals, and then swaps in fresh pointers. A reader that took `lexicons()`
 * earlier keeps its old snapshot intact. A read or decode failure resets both dictionaries to
 * empty and clears the loaded flag.
 */
#include "Quenvox/TTS/Shared/LexiconAssetCache.hpp"

#include <algorithm>

#include "Platform/Core/JSONReading.hpp"
#include "Platform/Files/FileContents.hpp"
#include "Platform/Files/FileSystem.hpp"
#include "Quenvox/Shared/Download/DownloadError.hpp"
#include "Quenvox/TTS/Shared/TTSError.hpp"

namespace quenvox {

namespace {

// The JSON type name used in the type-mismatch messages below.
std::string jsonTypeName(const nlohmann::json& value) { return value.type_name(); }

// The key must be present, non-null and an object whose every value is an array of strings. Errors
// name the exact spot, for example "lower.word[2]".
LexiconAssetCache::Dictionary decodeDictionary(const nlohmann::json& document, const std::string& key) {
  const auto found = document.find(key);
  if (found == document.end()) throw platform::JSONError::keyNotFound(key);
  if (found->is_null()) throw platform::JSONError::valueNotFound(key, "an object");
  if (!found->is_object()) throw platform::JSONError::typeMismatch(key, "an object", jsonTypeName(*found));
  LexiconAssetCache::Dictionary dictionary;
  dictionary.reserve(found->size());
  for (const auto& [word, tokens] : found->items()) {
    const std::string path = key + "." + word;
    if (!tokens.is_array()) throw platform::JSONError::typeMismatch(path, "an array", jsonTypeName(tokens));
    std::vector<std::string> list;
    list.reserve(tokens.size());
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      if (!tokens[i].is_string()) {
        throw platform::JSONError::typeMismatch(path + "[" + std::to_string(i) + "]", "a string",
                                                jsonTypeName(tokens[i]));
      }
      list.push_back(tokens[i].get<std::string>());
    }
    dictionary.emplace(word, std::move(list));
  }
  return dictionary;
}

}  // namespace

// Both dictionaries start empty but non-null, so `lexicons()` before any load never hands out a
// null pointer.
LexiconAssetCache::LexiconAssetCache()
    : wordToPhonemes_(std::make_shared<const Dictionary>()),
      caseSensitiveWordToPhonemes_(std::make_shared<const Dictionary>()) {}

const AppLogger& LexiconAssetCache::logger() {
  static const AppLogger instance(AppLogger::defaultSubsystem(), "LexiconAssetCache");
  return instance;
}

LexiconAssetCache::CachePayload LexiconAssetCache::decodePayload(std::string_view json) {
  const nlohmann::json document = platform::JSONReading::parse(json);
  // The top level must be an object before `find` can be used on it.
  if (!document.is_object()) throw platform::JSONError::typeMismatch("the top level", "an object", jsonTypeName(document));
  return platform::JSONReading::guard([&] {
    return CachePayload{decodeDictionary(document, "lower"), decodeDictionary(document, "caseSensitive")};
  });
}

LexiconAssetCache::Dictionary LexiconAssetCache::filtered(const Dictionary& dictionary,
                                                          const std::set<std::string, std::less<>>& allowedTokens) {
  Dictionary result;
  result.reserve(dictionary.size());
  for (const auto& [word, tokens] : dictionary) {
    std::vector<std::string> kept;
    // Kept tokens keep their order; an entry whose tokens are all removed stays, with an empty
    // list.
    std::copy_if(tokens.begin(), tokens.end(), std::back_inserter(kept),
                 [&](const std::string& token) { return allowedTokens.contains(token); });
    result.emplace(word, std::move(kept));
  }
  return result;
}

void LexiconAssetCache::ensureLoaded(const std::filesystem::path& kokoroDirectory,
                                     const std::set<std::string, std::less<>>& allowedTokens) {
  // The lock is held through the whole file read, so concurrent `lexicons()` and `isLoaded()`
  // calls wait for it.
  std::lock_guard guard(lock_);
  // A lexicon without case-sensitive entries is read again on every call.
  if (isLoaded_ && !caseSensitiveWordToPhonemes_->empty()) return;
  const std::filesystem::path file = kokoroDirectory / fileName;
  if (!platform::FileSystem::exists(file)) {
    throw TTSError::processingFailed("Missing lexicon cache (expected us_lexicon_cache.json)");
  }
  Dictionary lower, caseSensitive;
  // Reading, decoding and filtering fill only locals; any exception from them lands in the catch
  // below.
  try {
    CachePayload payload = decodePayload(platform::FileContents::readOrThrow(file, maxFileBytes));
    lower = filtered(payload.lower, allowedTokens);
    caseSensitive = filtered(payload.caseSensitive, allowedTokens);
  } catch (...) {
    wordToPhonemes_ = std::make_shared<const Dictionary>();
    caseSensitiveWordToPhonemes_ = std::make_shared<const Dictionary>();
    isLoaded_ = false;
    throw TTSError::processingFailed("Failed to load lexicon cache: " + describeError(std::current_exception()));
  }
  // Entries the filter emptied cannot be spoken: a lexicon of only those is no lexicon.
  const bool anyUsable =
      std::any_of(lower.begin(), lower.end(), [](const auto& entry) { return !entry.second.empty(); });
  // This rejection is thrown outside the try, so it leaves the previous dictionaries and
  // `isLoaded_` as they were.
  if (!anyUsable) throw TTSError::processingFailed("us_lexicon_cache.json had no entries within the allowed token set");
  // The count is taken before the move and includes entries the filter emptied.
  const std::size_t count = lower.size();
  // New pointers replace the old ones; holders of the previous pointers keep the previous
  // dictionaries.
  wordToPhonemes_ = std::make_shared<const Dictionary>(std::move(lower));
  caseSensitiveWordToPhonemes_ = std::make_shared<const Dictionary>(std::move(caseSensitive));
  isLoaded_ = true;
  logger().info("Loaded lexicon cache: " + std::to_string(count) + " entries");
}

LexiconAssetCache::Lexicons LexiconAssetCache::lexicons() const {
  std::lock_guard guard(lock_);
  // Both pointers are read under one lock, so they always come from the same load.
  return {wordToPhonemes_, caseSensitiveWordToPhonemes_};
}

bool LexiconAssetCache::isLoaded() const {
  std::lock_guard guard(lock_);
  return isLoaded_;
}

}  // namespace quenvox

/*
 * Loads a pronunciation lexicon from a JSON file into two word-to-phoneme tables and a set of
 * aspirated-h words, and answers word lookups from them. The file constructor reads the text under
 * a size cap and parses it, then checks the top-level shape before readTable and readWords fill
 * the members. Any failure leaves the constructor as ZoruviVovError carrying only the file name.
 * lookup tries caseSensitive_ with the word as given, then lower_ with its lower-cased form, so a
 * case-sensitive entry shadows a lower-case one. Transparent hashing lets string_view keys probe
 * without building a std::string.
 */
#include "Quenvox/TTS/ZoruviVov/G2P/ZoruviVovLexicon.hpp"

#include <nlohmann/json.hpp>

#include "Platform/Core/JSONError.hpp"
#include "Platform/Core/JSONReading.hpp"
#include "Platform/Files/FileContents.hpp"
#include "Platform/Files/FileError.hpp"
#include "Platform/Text/UnicodeText.hpp"
#include "Quenvox/TTS/ZoruviVov/ZoruviVovError.hpp"

namespace quenvox {

namespace {

using platform::JSONError;

// nlohmann's own type label, such as "array" or "null", used as the found type in mismatch
// messages.
std::string typeName(const nlohmann::json& value) { return value.type_name(); }

// A word to its tokens joined with no separator; an empty array is an empty (present) entry.
ZoruviVovLexicon::Table readTable(const nlohmann::json& object, const std::string& key) {
  // A non-object is reported under the table's key itself, before any word is read.
  if (!object.is_object()) throw JSONError::typeMismatch(key, "an object", typeName(object));
  ZoruviVovLexicon::Table table;
  table.reserve(object.size());
  for (const auto& [word, tokens] : object.items()) {
    // Errors name the word, e.g. "lower.bon", so the bad entry can be found in a large file.
    const std::string path = key + "." + word;
    if (!tokens.is_array()) throw JSONError::typeMismatch(path, "an array of strings", typeName(tokens));
    std::string phonemes;
    for (const auto& token : tokens) {
      if (!token.is_string()) throw JSONError::typeMismatch(path, "an array of strings", typeName(token));
      // Tokens are joined in array order, e.g. ["b","o","n"] becomes "bon", so lookups never
      // rejoin them.
      phonemes += token.get_ref<const std::string&>();
    }
    // A later entry for the same word replaces the earlier one instead of being dropped.
    table.insert_or_assign(word, std::move(phonemes));
  }
  return table;
}

ZoruviVovLexicon::WordSet readWords(const nlohmann::json& array, const std::string& key) {
  if (!array.is_array()) throw JSONError::typeMismatch(key, "an array of strings", typeName(array));
  ZoruviVovLexicon::WordSet words;
  for (const auto& word : array) {
    if (!word.is_string()) throw JSONError::typeMismatch(key, "an array of strings", typeName(word));
    // Repeated words collapse into one set member.
    words.insert(word.get<std::string>());
  }
  return words;
}

}  // namespace

// Takes the tables as given; no lower-casing or joining is applied to them here.
ZoruviVovLexicon::ZoruviVovLexicon(Table lower, Table caseSensitive, WordSet hAspireWords)
    : lower_(std::move(lower)), caseSensitive_(std::move(caseSensitive)), hAspireWords_(std::move(hAspireWords)) {}

ZoruviVovLexicon::ZoruviVovLexicon(const std::filesystem::path& file) {
  try {
    // The read stops at maxFileBytes (64 MiB), so an oversized file fails before parsing.
    const std::string text = platform::FileContents::readOrThrow(file, maxFileBytes);
    const nlohmann::json document = platform::JSONReading::parse(text);
    platform::JSONReading::guard([&] {
      if (!document.is_object()) throw JSONError::typeMismatch("the top level", "an object", typeName(document));
      const auto lower = document.find("lower");
      // An absent "lower" and a null "lower" give different errors; either way loading stops.
      if (lower == document.end()) throw JSONError::keyNotFound("lower");
      if (lower->is_null()) throw JSONError::valueNotFound("lower", "an object");
      lower_ = readTable(*lower, "lower");
      // The optional parts stay empty when absent or null, giving a lexicon that answers only from
      // lower_.
      if (const auto cased = document.find("caseSensitive"); cased != document.end() && !cased->is_null())
        caseSensitive_ = readTable(*cased, "caseSensitive");
      if (const auto aspirated = document.find("hAspire"); aspirated != document.end() && !aspirated->is_null())
        hAspireWords_ = readWords(*aspirated, "hAspire");
    });
  } catch (const platform::FileError& failure) {
    // The system's reason alone: the file error's own text names the full path.
    throw ZoruviVovError::inputProcessingFailed("Failed to load lexicon cache " + file.filename().string() + ": " +
                                                failure.code().message());
  } catch (const platform::Error& failure) {
    // Handlers run in order, so a FileError is taken by the first handler and reports the system's
    // message.
    throw ZoruviVovError::inputProcessingFailed("Failed to load lexicon cache " + file.filename().string() + ": " +
                                                failure.localizedDescription());
  } catch (const std::exception& failure) {
    // Anything else derived from std::exception, such as std::bad_alloc while the tables grow,
    // still surfaces as the same error type.
    throw ZoruviVovError::inputProcessingFailed("Failed to load lexicon cache " + file.filename().string() + ": " +
                                                failure.what());
  }
}

const ZoruviVovLexicon& ZoruviVovLexicon::empty() {
  // Built on first call, with initialization guarded by the language; its three
  // default-constructed containers are empty, so every lookup returns nullopt.
  static const ZoruviVovLexicon lexicon;
  return lexicon;
}

// The returned view points into this lexicon's table and is valid only as long as the lexicon is.
// For "Paris", a caseSensitive_ entry "Paris" wins; otherwise "paris" is looked up in lower_.
std::optional<std::string_view> ZoruviVovLexicon::lookup(std::string_view word) const {
  if (const auto exact = caseSensitive_.find(word); exact != caseSensitive_.end()) return exact->second;
  if (const auto entry = lower_.find(platform::UnicodeText::lowercased(word)); entry != lower_.end())
    return entry->second;
  return std::nullopt;
}

}  // namespace quenvox

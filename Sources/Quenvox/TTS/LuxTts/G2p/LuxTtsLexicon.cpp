/*
 * Builds the read-only tables of the English converter from two inputs: a raw-DEFLATE lexicon of
 * tab-separated records and an auxiliary JSON file. Both load and parse inflate the lexicon up to
 * maxInflatedBytes, reject text that is not well-formed UTF-8, split it into rows keyed by their
 * first field, and then fill phrases, homographs, flag sets and letter names from the JSON. Any
 * failure surfaces as LuxTtsError::tokenizerFailed. The tables are wrapped in a LuxTtsLexicon only
 * after all of them are filled, so a caller gets either a complete lexicon or an exception. lookup
 * then answers word queries against the finished entries.
 */
#include "Quenvox/TTS/LuxTts/G2p/LuxTtsLexicon.hpp"

#include <zlib.h>

#include <nlohmann/json.hpp>

#include "Platform/Core/JSONReading.hpp"
#include "Platform/Files/FileContents.hpp"
#include "Platform/Text/UnicodeText.hpp"
#include "Quenvox/TTS/LuxTts/LuxTtsError.hpp"

namespace quenvox {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Pre-sizes the entries map so that parsing a full lexicon does not rehash over and over; a
// lexicon of any other size still loads, with more or fewer rehashes.
constexpr std::size_t reservedEntries = 140000;

// Replaces each U+2019 (three UTF-8 bytes) with an ASCII apostrophe and copies every other byte
// unchanged, so "don’t" and "don't" reach the same key.
std::string withStraightApostrophes(std::string_view word) {
  constexpr std::string_view curly = "\u2019";
  std::string text;
  text.reserve(word.size());
  for (std::size_t i = 0; i < word.size();) {
    if (word.substr(i, curly.size()) == curly) {
      text += '\'';
      i += curly.size();
    } else {
      text += word[i++];
    }
  }
  return text;
}

// Checks well-formedness one sequence at a time. The lead byte fixes the sequence length, each
// follower must match 10xxxxxx, and the decoded scalar must not be overlong, above U+10FFFF or a
// surrogate. For example, C0 80 decodes to 0, which is below the two-byte minimum of 0x80, so it
// is rejected.
bool isUTF8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    char32_t scalar = 0;
    if (byte < 0x80) {
      ++i;
      continue;
    } else if ((byte & 0xE0) == 0xC0) {
      length = 2, scalar = byte & 0x1F;
    } else if ((byte & 0xF0) == 0xE0) {
      length = 3, scalar = byte & 0x0F;
    } else if ((byte & 0xF8) == 0xF0) {
      length = 4, scalar = byte & 0x07;
    } else {
      return false;
    }
    // A sequence that is cut off by the end of the text is invalid.
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      scalar = (scalar << 6) | (next & 0x3F);
    }
    // Indexed by sequence length; entries 0 and 1 are never read, because single bytes skip this
    // check.
    const char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (scalar < smallest[length] || scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

[[noreturn]] void malformedAux() { throw LuxTtsError::tokenizerFailed("malformed G2P aux JSON"); }

// Returns the named member only when it is present with exactly the given JSON type; anything else
// aborts the whole parse as malformed.
const json& member(const json& object, const char* name, json::value_t type) {
  const auto found = object.find(name);
  if (found == object.end() || found->type() != type) malformedAux();
  return *found;
}

// Unlike member, a missing or non-string form is simply absent rather than an error.
std::optional<std::string> optionalString(const json& object, const char* name) {
  const auto found = object.find(name);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// A missing flag set yields an empty set, but one that is present as anything other than an array
// of strings is malformed.
std::set<std::string, std::less<>> stringSet(const json& flagSets, const char* name) {
  std::set<std::string, std::less<>> words;
  const auto found = flagSets.find(name);
  if (found == flagSets.end()) return words;
  if (!found->is_array()) malformedAux();
  for (const auto& word : *found) {
    if (!word.is_string()) malformedAux();
    words.insert(word.get<std::string>());
  }
  return words;
}

// The root must be an object whose phrases, homographs, flag_sets and letters are all objects;
// each phrase and homograph value is then checked in turn, so one bad entry fails the whole
// lexicon.
void parseAux(std::string_view text, LuxTtsLexiconTables& tables) {
  const json root = platform::JSONReading::parse(
      text, [](const std::string& reason) { return LuxTtsError::tokenizerFailed("G2P aux file is not JSON: " + reason); });
  if (!root.is_object()) malformedAux();
  const json& phrases = member(root, "phrases", json::value_t::object);
  const json& homographs = member(root, "homographs", json::value_t::object);
  const json& flagSets = member(root, "flag_sets", json::value_t::object);
  const json& letters = member(root, "letters", json::value_t::object);

  for (const auto& [key, value] : phrases.items()) {
    if (!value.is_object()) malformedAux();
    LuxTtsPhraseEntry entry{optionalString(value, "mid"),   optionalString(value, "midcap"), optionalString(value, "final"),
                            optionalString(value, "vowel"), optionalString(value, "start"),  optionalString(value, "startcap"),
                            optionalString(value, "r")};
    if (const auto flags = value.find("flags"); flags != value.end()) {
      if (!flags->is_array()) malformedAux();
      for (const auto& flag : *flags) {
        if (!flag.is_string()) malformedAux();
        // Only the "$atend" flag has an effect; other string flags are accepted and ignored.
        if (flag.get<std::string>() == "$atend") entry.atEndOnly = true;
      }
    }
    // Counts the key's words as non-empty runs between spaces, so "a  lot" with two spaces counts
    // 2. maxPhraseLength keeps the largest count seen, never dropping below its starting value of
    // 1.
    std::size_t words = 0;
    std::size_t at = 0;
    while (at < key.size()) {
      const std::size_t end = std::min(key.find(' ', at), key.size());
      if (end > at) ++words;
      at = end + 1;
    }
    tables.maxPhraseLength = std::max(tables.maxPhraseLength, words);
    tables.phrases[key] = std::move(entry);
  }
  // Each homograph word maps context names to pronunciations, and every pronunciation must be a
  // string.
  for (const auto& [word, forms] : homographs.items()) {
    if (!forms.is_object()) malformedAux();
    auto& row = tables.homographs[word];
    for (const auto& [context, pronunciation] : forms.items()) {
      if (!pronunciation.is_string()) malformedAux();
      row[context] = pronunciation.get<std::string>();
    }
  }
  tables.verbf = stringSet(flagSets, "verbf");
  tables.verbsf = stringSet(flagSets, "verbsf");
  tables.nounf = stringSet(flagSets, "nounf");
  tables.pastf = stringSet(flagSets, "pastf");
  tables.verbextend = stringSet(flagSets, "verbextend");
  tables.pauseWords = stringSet(flagSets, "pause");
  // Words from "pause" and "brk" end up in one set, so the two lists cannot be told apart
  // afterwards.
  tables.pauseWords.merge(stringSet(flagSets, "brk"));
  tables.allcapsWords = stringSet(flagSets, "allcaps");
  // A word listed under both "allcaps" and "abbrev" is removed here, so "abbrev" takes precedence.
  for (const auto& word : stringSet(flagSets, "abbrev")) tables.allcapsWords.erase(word);
  for (const auto& [letter, name] : letters.items()) {
    if (!name.is_string()) malformedAux();
    tables.letters[letter] = name.get<std::string>();
  }
}

// Reads at most maxBytes and rewraps any exception from the read as tokenizerFailed, with the path
// in the message.
std::string readFile(const fs::path& path, std::size_t maxBytes) {
  try {
    return platform::FileContents::readOrThrow(path, maxBytes);
  } catch (const std::exception& error) {
    throw LuxTtsError::tokenizerFailed("cannot read " + path.string() + ": " + error.what());
  }
}

}  // namespace

// Inflates raw DEFLATE (negative window bits, so no zlib or gzip header) in 64 KiB chunks,
// appending the bytes each call produced. The output size is checked after every chunk, so memory
// stays within the limit plus one chunk. Only Z_STREAM_END counts as success; input that runs out
// first ends the loop with Z_BUF_ERROR and is reported as a failure.
std::string LuxTtsLexicon::inflate(std::string_view compressed, std::size_t maxBytes) {
  z_stream stream{};
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) throw LuxTtsError::tokenizerFailed("cannot decompress lexicon: no inflater");
  std::string out;
  char buffer[1 << 16];
  // zlib's input pointer is non-const, but inflate only reads through it.
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  stream.avail_in = static_cast<uInt>(compressed.size());
  int status = Z_OK;
  while (status == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    status = ::inflate(&stream, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - stream.avail_out);
    if (out.size() > maxBytes) {
      inflateEnd(&stream);
      throw LuxTtsError::tokenizerFailed("cannot decompress lexicon: more than " + std::to_string(maxBytes) + " bytes");
    }
    if (status == Z_BUF_ERROR && stream.avail_in == 0) break;
  }
  // zlib's own message is preferred; a stream that merely ran short of input may leave none, hence
  // the fallback text.
  const std::string message = stream.msg ? stream.msg : "truncated or invalid stream";
  inflateEnd(&stream);
  if (status != Z_STREAM_END) throw LuxTtsError::tokenizerFailed("cannot decompress lexicon: " + message);
  return out;
}

// Compresses in a single Z_FINISH call into a buffer sized by deflateBound, which bounds the whole
// output, then trims it to the bytes written. It uses raw DEFLATE at the best level, so inflate
// reads it back.
std::string LuxTtsLexicon::deflate(std::string_view text) {
  z_stream stream{};
  deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&stream, static_cast<uLong>(text.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  ::deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// Splits the text into newline-separated records and each record into at most eight tab-separated
// fields; fields past the eighth are dropped. Empty lines and records with fewer than two fields
// are skipped. An empty optional field means absent, while an empty mid stays an empty string, and
// a repeated key replaces the earlier row. For example, "cat\tkæt\t\tkət" gives mid "kæt", no
// final, and unstr "kət".
void LuxTtsLexicon::parseLexiconText(std::string_view text, std::unordered_map<std::string, LuxTtsRow>& entries) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view record = text.substr(start, end - start);
    start = end + 1;
    if (record.empty()) continue;
    std::string_view fields[8];
    std::size_t count = 0, at = 0;
    while (count < 8) {
      const std::size_t tab = record.find('\t', at);
      fields[count++] = record.substr(at, tab == std::string_view::npos ? std::string_view::npos : tab - at);
      if (tab == std::string_view::npos) break;
      at = tab + 1;
    }
    if (count < 2) continue;
    const auto form = [&](std::size_t index) -> std::optional<std::string> {
      if (index >= count || fields[index].empty()) return std::nullopt;
      return std::string(fields[index]);
    };
    entries[std::string(fields[0])] = LuxTtsRow{std::string(fields[1]), form(2), form(3), form(4), form(5), form(6), form(7)};
  }
}

// Performs the same steps as load over bytes already in memory; here only the inflated lexicon is
// bounded, by maxInflatedBytes.
LuxTtsLexicon LuxTtsLexicon::parse(std::string_view compressedLexicon, std::string_view auxJSON) {
  auto tables = std::make_shared<LuxTtsLexiconTables>();
  const std::string text = inflate(compressedLexicon);
  if (!isUTF8(text)) throw LuxTtsError::tokenizerFailed("lexicon is not UTF-8");
  tables->entries.reserve(reservedEntries);
  parseLexiconText(text, tables->entries);
  parseAux(auxJSON, *tables);
  return LuxTtsLexicon(std::move(tables));
}

// The lexicon is read and inflated before the aux file is read, so a bad lexicon fails without the
// aux file being touched.
LuxTtsLexicon LuxTtsLexicon::load(const fs::path& lexiconFile, const fs::path& auxFile) {
  const std::string compressed = readFile(lexiconFile, maxLexiconFileBytes);
  auto tables = std::make_shared<LuxTtsLexiconTables>();
  const std::string text = inflate(compressed);
  if (!isUTF8(text)) throw LuxTtsError::tokenizerFailed("lexicon is not UTF-8");
  tables->entries.reserve(reservedEntries);
  parseLexiconText(text, tables->entries);
  parseAux(readFile(auxFile, maxAuxFileBytes), *tables);
  return LuxTtsLexicon(std::move(tables));
}

// Checks up front that both files exist as regular files, so a missing resource gives one clear
// message instead of a read error.
LuxTtsLexicon LuxTtsLexicon::bundled(const fs::path& resourceFolder) {
  const fs::path lexicon = resourceFolder / std::string(lexiconResource);
  const fs::path aux = resourceFolder / std::string(auxResource);
  if (!fs::is_regular_file(lexicon) || !fs::is_regular_file(aux)) {
    throw LuxTtsError::tokenizerFailed("bundled G2P resources missing");
  }
  return load(lexicon, aux);
}

// Tries the key with straight apostrophes first and then its lowercase form, so "Apple" finds an
// exact "Apple" row before falling back to "apple". The returned pointer points into the shared
// tables and stays valid while any copy of this lexicon holds them.
const LuxTtsRow* LuxTtsLexicon::lookup(std::string_view word) const {
  const std::string exact = withStraightApostrophes(word);
  if (const auto found = tables_->entries.find(exact); found != tables_->entries.end()) return &found->second;
  if (const auto found = tables_->entries.find(platform::UnicodeText::lowercased(exact)); found != tables_->entries.end()) {
    return &found->second;
  }
  return nullptr;
}

}  // namespace quenvox

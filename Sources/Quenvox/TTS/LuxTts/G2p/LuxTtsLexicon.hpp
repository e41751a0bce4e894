#pragma once

// The tables of the LuxTTS English converter, read from its two data files: the pronunciation
// lexicon (TSV, raw DEFLATE) with up to seven context forms per word, and the auxiliary JSON of
// phrases, homographs, word-class flag sets and letter names. Immutable once read; copies share
// their storage.

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

namespace quenvox {

struct LuxTtsRow {
  std::string mid;
  std::optional<std::string> final, unstr, vowel, pause, start, rvar;
};

struct LuxTtsPhraseEntry {
  std::optional<std::string> mid, midcap, final, vowel, start, startcap, rvar;
  bool atEndOnly = false;
};

struct LuxTtsLexiconTables {
  std::unordered_map<std::string, LuxTtsRow> entries;
  std::unordered_map<std::string, LuxTtsPhraseEntry> phrases;
  std::size_t maxPhraseLength = 1;
  std::unordered_map<std::string, std::map<std::string, std::string>> homographs;
  std::set<std::string, std::less<>> verbf, verbsf, nounf, pastf, verbextend, pauseWords, allcapsWords;
  std::unordered_map<std::string, std::string> letters;
};

class LuxTtsLexicon {
 public:
  // The package's own resources, "luxtts_en_us_lexicon.tsv.zz" and "luxtts_en_us_g2p_aux.json",
  // in `resourceFolder`. Throws LuxTtsError::tokenizerFailed ("bundled G2P resources missing"
  // and the load's messages).
  static LuxTtsLexicon bundled(const std::filesystem::path& resourceFolder);
  // Throws LuxTtsError::tokenizerFailed: "cannot decompress lexicon: ...", "lexicon is not
  // UTF-8", "malformed G2P aux JSON", "cannot read ..." for a file that cannot be read,
  // "G2P aux file is not JSON: ..." for one that does not parse.
  static LuxTtsLexicon load(const std::filesystem::path& lexiconFile, const std::filesystem::path& auxFile);
  // The same over the files' bytes (the lexicon still compressed).
  static LuxTtsLexicon parse(std::string_view compressedLexicon, std::string_view auxJSON);

  // The lexicon text's records: key, mid, then final, unstr, vowel, pause, start, rvar.
  static void parseLexiconText(std::string_view text, std::unordered_map<std::string, LuxTtsRow>& entries);
  // Raw DEFLATE (no zlib header) both ways; inflate throws LuxTtsError::tokenizerFailed, also
  // for a stream that would inflate beyond `maxBytes` (the lexicon is a few megabytes).
  static constexpr std::size_t maxInflatedBytes = 64u << 20;
  // The most bytes each file may hold; a larger one cannot be read. The compressed lexicon is
  // smaller than the text it inflates to; the aux file lists some hundreds of words by flag.
  static constexpr std::size_t maxLexiconFileBytes = maxInflatedBytes;
  static constexpr std::size_t maxAuxFileBytes = 4u << 20;
  static std::string inflate(std::string_view compressed, std::size_t maxBytes = maxInflatedBytes);
  static std::string deflate(std::string_view text);

  // The exact word with "’" read as "'", then its lower-case form.
  const LuxTtsRow* lookup(std::string_view word) const;
  const LuxTtsLexiconTables& tables() const { return *tables_; }

  static constexpr std::string_view lexiconResource = "luxtts_en_us_lexicon.tsv.zz";
  static constexpr std::string_view auxResource = "luxtts_en_us_g2p_aux.json";

 private:
  explicit LuxTtsLexicon(std::shared_ptr<const LuxTtsLexiconTables> tables) : tables_(std::move(tables)) {}
  std::shared_ptr<const LuxTtsLexiconTables> tables_;
};

}  // namespace quenvox

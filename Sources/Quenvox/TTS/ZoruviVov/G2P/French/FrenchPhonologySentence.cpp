// The sentence rules of FrenchPhonology: tokens, fixed phrases, elision, stress classes,
// hyphenated compounds, liaison between words and joining.

#include <array>

#include "Platform/Text/UnicodeText.hpp"
#include "Quenvox/TTS/ZoruviVov/G2P/French/FrenchPhonology.hpp"
#include "Quenvox/TTS/ZoruviVov/G2P/RomanceText.hpp"

namespace quenvox::FrenchPhonology {

namespace {

namespace UT = platform::UnicodeText;
using namespace RomanceText;

// Unused slots of words are empty; count says how many are compared.
struct Phrase {
  std::array<std::string_view, 3> words;
  std::size_t count;
  std::string_view phonemes;
};
// Tried in table order and the first match wins. est-ce and c'est-à-dire are single tokens because
// tokenize keeps inner hyphens and apostrophes. The phonemes are used as written, and "ɛs kə"
// carries its own space.
constexpr std::array<Phrase, 5> phrases{{
    {{"tout", "le", "monde"}, 3, "tulmˈɔ̃d"},
    {{"parce", "que"}, 2, "paʁskˌə"},
    {{"est-ce", "que"}, 2, "ɛs kə"},
    {{"c'est-à-dire"}, 1, "sɛtadˈiʁ"},
    {{"etc"}, 1, "ɛtseteʁˈa"},
}};

struct Entry {
  std::string_view key;
  std::string_view value;
};
// Looked up by exact key, so their order does not matter; the values are general IPA and go
// through mapToEspeak with an empty word, which makes the ɥ of pɥisk a y.
constexpr std::array<Entry, 13> elisionPrefixes{{
    {"jusqu", "ʒysk"}, {"lorsqu", "lɔʁsk"}, {"puisqu", "pɥisk"}, {"quoiqu", "kwak"}, {"qu", "k"},
    {"l", "l"}, {"d", "d"}, {"j", "ʒ"}, {"m", "m"}, {"n", "n"}, {"s", "s"}, {"t", "t"}, {"c", "s"},
}};
// After a hyphen, je and ce shrink to one consonant (dis-je ends in ʒ).
constexpr std::array<Entry, 2> reducedClitics{{{"je", "ʒ"}, {"ce", "s"}}};

// Clitics that stay unstressed after a hyphen (dit-il, vas-y).
constexpr std::array<std::string_view, 13> unstressedClitics{"il", "ils", "on",  "vous", "nous", "tu",  "le",
                                                             "la", "les", "en",  "y",    "lui",  "leur"};
// Words that take no stress. The elision prefixes are here too, so a bare elided token is
// unstressed.
constexpr std::array<std::string_view, 107> unstressedWords{
    "de",    "les",   "la",     "et",     "le",     "des",   "à",     "un",    "est",    "du",    "en",
    "une",   "que",   "qui",    "a",      "il",     "pour",  "dans",  "plus",  "sur",    "au",    "ce",
    "ou",    "se",    "qu",     "leur",   "aux",    "par",   "comme", "mais",  "autres", "vous",  "ne",
    "tout",  "y",     "ils",    "on",     "leurs",  "peu",   "tous",  "son",   "elle",   "cette", "car",
    "ces",   "sa",    "autre",  "elles",  "toute",  "ses",   "chaque", "sans", "sous",   "nous",  "entre",
    "très",  "nos",   "dont",   "où",     "vos",    "tel",   "quand", "lors",  "vers",   "eu",    "toutes",
    "tels",  "près",  "non",    "celles", "furent", "me",    "ceux",  "notre", "quel",   "cet",   "telle",
    "quelle", "je",   "ni",     "mes",    "chez",   "ça",    "quant", "dès",   "votre",  "faut",  "sommes",
    "l",     "d",     "j",      "m",      "n",      "s",     "t",     "c",     "jusqu",  "lorsqu", "puisqu",
    "te",    "tu",    "mon",    "ma",     "ton",    "ta",    "pas",   "contre"};
// Words that take secondary stress unless a pause follows them.
constexpr std::array<std::string_view, 33> secondaryWords{
    "avec",   "aussi",  "plusieurs", "cela",   "ainsi",  "beaucoup", "après",   "plupart", "quelques",
    "encore", "soit",   "assez",     "parmi",  "toujours", "afin",   "presque", "alors",   "avant",
    "mieux",  "durant", "tandis",    "rien",   "depuis", "comment",  "quelque", "néanmoins", "jamais",
    "loin",   "autour", "toutefois", "lorsque", "puisque", "lui"};

// Linear search; none of these tables has more than a few dozen entries.
template <std::size_t N>
std::optional<std::string_view> value(const std::array<Entry, N>& table, std::string_view key) {
  for (const auto& entry : table)
    if (entry.key == key) return entry.value;
  return std::nullopt;
}

bool isLetter(std::string_view character) { return UT::isLetter(UT::firstScalar(character)); }

// One spoken unit of the sentence: a word, a fixed phrase or a non-word token with its own text as
// phonemes.
struct Item {
  bool isWord = false;
  std::string phonemes;
  std::string word;  // lower case, without its elided prefix: the liaison key
  bool hAspire = false;
  bool spaceBefore = false;
};

// With an empty word, mapToEspeak skips every rule guided by the spelling.
std::string prefixPhonemes(std::string_view prefix) { return mapToEspeak(prefix, ""); }

// A hyphenated word read piece by piece, with liaison inside it (peut-on, dit-il, vas-y).
WordPhonemes compound(const std::string& rest, const Lookup& lookup) {
  // Pieces after the first take their stress by role: the euphonic t, reduced je and ce,
  // unstressed clitics, moi and toi with secondary stress, anything else primary.
  const std::vector<std::string> pieces = split(rest, "-");
  std::vector<WordPhonemes> read;
  for (std::size_t j = 0; j < pieces.size(); ++j) {
    const std::string& piece = pieces[j];
    if (j == 0) {
      read.push_back(wordPhonemes(piece, among(unstressedWords, piece) ? Stress::none : Stress::primary, lookup));
    } else if (piece == "t") {
      read.push_back({"t", false});  // the euphonic t
    } else if (const auto reduced = value(reducedClitics, piece)) {
      read.push_back({std::string(*reduced), false});
    } else if (among(unstressedClitics, piece)) {
      read.push_back(wordPhonemes(piece, Stress::none, lookup));
    } else if (piece == "moi" || piece == "toi") {
      read.push_back(wordPhonemes(piece, Stress::secondary, lookup));
    } else {
      read.push_back(wordPhonemes(piece, Stress::primary, lookup));
    }
  }
  std::string phonemes;
  for (std::size_t j = 0; j < read.size(); ++j) {
    std::string piecePhonemes = read[j].phonemes;
    // Liaison inside the word is keyed by the written piece. Example peut-on: peut meets the vowel
    // of ɔ̃ and gains t.
    if (j + 1 < read.size() && !read[j + 1].hAspire && startsWithVowel(read[j + 1].phonemes))
      piecePhonemes = applyLiaison(pieces[j], piecePhonemes);
    phonemes += piecePhonemes;
  }
  // The compound's h-aspiré flag is that of its first piece.
  return {phonemes, read.empty() ? false : read.front().hAspire};
}

Item wordItem(const std::vector<Token>& tokens, std::size_t i, const IsLexiconEntry& isLexiconEntry,
              const Lookup& lookup) {
  const Token& token = tokens[i];
  std::string lower = UT::lowercased(token.text);
  // Trailing apostrophes are dropped from the word, but remembered, because a bare l' or qu' is
  // read as its elided prefix alone.
  const bool endsWithApostrophe = lower.ends_with('\'');
  while (lower.ends_with('\'')) lower.pop_back();
  // The acronym test needs the original capitals; the spelled form uses the lower case, and the
  // lower-case word is also the liaison key.
  if (isSpelledAcronym(token.text)) return {true, spell(lower), lower, false, token.spaceBefore};

  std::string prefix, rest = lower;
  if (const auto elided = value(elisionPrefixes, lower); endsWithApostrophe && elided) {
    prefix = prefixPhonemes(*elided);
    rest.clear();
  } else if (const auto apostrophe = lower.find('\''); apostrophe != std::string::npos && !isLexiconEntry(lower)) {
    if (const auto first = value(elisionPrefixes, std::string_view(lower).substr(0, apostrophe))) {
      prefix = prefixPhonemes(*first);
      rest = lower.substr(apostrophe + 1);
    }
  }
  // A lexicon entry such as qu'il keeps its own phonemes but is keyed as il.
  std::string w = rest;
  if (const auto apostrophe = rest.find('\'');
      apostrophe != std::string::npos && value(elisionPrefixes, std::string_view(rest).substr(0, apostrophe)))
    w = rest.substr(apostrophe + 1);

  // Stress class comes from the key without its prefix, so l'on is classed as on.
  Stress stress = among(unstressedWords, w) ? Stress::none : among(secondaryWords, w) ? Stress::secondary : Stress::primary;
  // At the end of the text the next token is taken to be ".".
  const std::string_view next = i + 1 < tokens.size() ? std::string_view(tokens[i + 1].text) : ".";
  if (among(pauseMarks, next)) stress = Stress::primary;

  WordPhonemes read;
  // Only a primary-stressed hyphenated word is read by compound; otherwise wordPhonemes reads it,
  // splitting it only if the lexicon lacks it.
  if (rest.find('-') != std::string::npos && stress == Stress::primary)
    read = compound(rest, lookup);
  else if (!rest.empty())
    read = wordPhonemes(rest, stress, lookup);
  // The prefix is prepended unstressed; the h-aspiré flag comes from the rest of the word.
  return {true, prefix + read.phonemes, std::move(w), read.hAspire, token.spaceBefore};
}

// Items with empty phonemes, such as unknown words, are skipped, but a space before one carries
// over to the next item.
std::string joinItems(const std::vector<Item>& items) {
  std::string out;
  bool previousWasWord = false, skippedSpace = false;
  for (const Item& item : items) {
    if (item.phonemes.empty()) {
      skippedSpace = skippedSpace || item.spaceBefore;
      continue;
    }
    // Two words are always separated; punctuation is attached to the word before it unless
    // whitespace preceded it in the text. Example: "oui, non" joins as wi, then a space, then nɔ̃.
    if (!out.empty() && ((previousWasWord && item.isWord) || item.spaceBefore || skippedSpace)) out += ' ';
    out += item.phonemes;
    previousWasWord = item.isWord;
    skippedSpace = false;
  }
  return out;
}

}  // namespace

std::vector<Token> tokenize(std::string_view text) {
  const std::vector<std::string_view> characters = UT::characters(text);
  std::vector<Token> tokens;
  bool pendingSpace = false;
  // Checking the bound here lets a trailing hyphen or apostrophe look one character past the end.
  const auto letterAt = [&](std::size_t k) { return k < characters.size() && isLetter(characters[k]); };
  for (std::size_t k = 0; k < characters.size();) {
    const std::string_view c = characters[k];
    const char32_t first = UT::firstScalar(c);
    if (UT::isWhitespace(first)) {
      pendingSpace = true;
      ++k;
    } else if (isLetter(c)) {
      std::string word;
      const auto takeLetters = [&] {
        while (letterAt(k)) word += characters[k++];
      };
      takeLetters();
      // A hyphen or apostrophe joins the word only when a letter follows it. Example: c'est-à-dire
      // is one token, while a hyphen before a space is a token of its own.
      while (k < characters.size() && (characters[k] == "'" || characters[k] == "-") && letterAt(k + 1)) {
        word += characters[k++];
        takeLetters();
      }
      // One trailing apostrophe stays on the word, as in jusqu' before a space.
      if (k < characters.size() && characters[k] == "'") word += characters[k++];
      tokens.push_back({std::move(word), true, pendingSpace});
      pendingSpace = false;
    } else if (UT::hasNumericType(first) || c == "_") {
      // pendingSpace is not reset, so a space before a dropped number still separates the next
      // token.
      ++k;  // numbers are spelled out before this front end; leftovers are dropped
    } else {
      tokens.push_back({std::string(c), false, pendingSpace});
      pendingSpace = false;
      ++k;
    }
  }
  return tokens;
}

// Matching ignores whitespace between tokens but requires every spanned token to be a word, so
// punctuation inside breaks the phrase.
std::optional<std::pair<std::size_t, std::string>> matchPhrase(const std::vector<Token>& tokens, std::size_t start) {
  for (const Phrase& phrase : phrases) {
    if (start + phrase.count > tokens.size()) continue;
    bool matches = true;
    for (std::size_t k = 0; k < phrase.count && matches; ++k) {
      const Token& token = tokens[start + k];
      matches = token.isWord && UT::lowercased(token.text) == phrase.words[k];
    }
    if (matches) return std::pair{phrase.count, std::string(phrase.phonemes)};
  }
  return std::nullopt;
}

std::string phonemize(std::string_view text, const IsLexiconEntry& isLexiconEntry, const Lookup& lookup) {
  // NFC makes accented letters match the tables; the typographic apostrophe becomes ASCII and
  // guillemets become curly double quotes.
  const std::string normalized = replaced(replaced(replaced(UT::nfc(text), "’", "'"), "«", "“"), "»", "”");
  const std::vector<Token> tokens = tokenize(normalized);

  std::vector<Item> items;
  items.reserve(tokens.size());
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const Token& token = tokens[i];
    if (!token.isWord) {
      items.push_back({false, token.text, "", false, token.spaceBefore});
    } else if (const auto phrase = matchPhrase(tokens, i)) {
      const auto& [count, phonemes] = *phrase;
      // A phrase's liaison key is its last word in lower case (monde for tout le monde).
      items.push_back({true, phonemes, UT::lowercased(tokens[i + count - 1].text), false, token.spaceBefore});
      i += count - 1;
    } else {
      items.push_back(wordItem(tokens, i, isLexiconEntry, lookup));
    }
  }

  // Liaison between words; punctuation between them blocks it.
  for (std::size_t i = 0; i + 1 < items.size(); ++i) {
    Item& item = items[i];
    const Item& next = items[i + 1];
    if (item.isWord && next.isWord && !next.hAspire && startsWithVowel(next.phonemes))
      item.phonemes = applyLiaison(item.word, item.phonemes);
  }
  return joinItems(items);
}

}  // namespace quenvox::FrenchPhonology

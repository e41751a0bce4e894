/*
 * Converts normalized English text into a string of IPA phonemes, one clause at a time.
 * phonemizeNormalized splits the text into tokens indexed by scalar and joins letter tokens linked
 * by touching hyphens into compounds. It then groups the word items into clauses ended by clause
 * punctuation, while quote and bracket marks only flag a break before the next word. For each
 * clause, a ClauseConverter matches multi-word phrases and assigns homograph keys and pause words
 * from left to right. It then pronounces the units from right to left, so each choice of context
 * form can see the first phone of the unit after it, whether a break follows, and whether a
 * primary stress has already appeared further right. Clause pronunciations and the punctuation
 * that is kept are joined, then runs of spaces are folded and both ends trimmed.
 */
#include "Quenvox/TTS/LuxTts/G2p/LuxTtsG2p.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "Platform/Bundle/Bundle.hpp"
#include "Platform/Text/UnicodeText.hpp"
#include "Quenvox/TTS/LuxTts/G2p/LuxTtsEnglishNormalizer.hpp"
#include "Quenvox/TTS/LuxTts/G2p/LuxTtsOutOfLexicon.hpp"

namespace quenvox {

namespace U = platform::UnicodeText;
namespace O = LuxTtsOutOfLexicon;

namespace {

// Phonemes spoken for a '.' or '!' that touches a token on both sides; they enter the clause as
// literal items.
constexpr std::string_view dot = "d\u02C8\u0251\u02D0t";
constexpr std::string_view exclamation = "\u02C8\u025Bkskl\u0259m\u02CCe\u026A\u0283\u0259n";
// Compared with the next unit's first phone to choose a row's rvar form. The text twin is the same
// phone, used for appending it to a form.
constexpr char32_t linkingR = U'\u0279';
constexpr std::string_view linkingRText = "\u0279";
// Replaces the final character of an unstressed form when the row's vowel form differs from mid in
// the same way.
constexpr std::string_view flapText = "\u027E";

// start and end count Unicode scalars rather than bytes, so two tokens touch exactly when one's
// end equals the next one's start.
struct RawToken {
  std::string text;
  std::size_t start = 0, end = 0;  // in scalars
};

enum class ItemKind { word, hyph, literal };
// A word item holds its spelling, a hyph item holds its parts in order, and a literal item holds
// ready-made phonemes.
struct Item {
  ItemKind kind = ItemKind::word;
  std::string text;                // word text or literal phonemes
  std::vector<std::string> parts;  // of a compound
};

// Exactly one of item and punct is filled. For a hyph item, start and end span the whole compound.
struct Entry {
  std::optional<Item> item;
  std::string punct;
  std::size_t start = 0, end = 0;
};

enum class UnitKind { phrase, word, hyph, literal };
// start and length index items_: a phrase unit covers length word items and points at its table
// entry, and every other unit covers one item. key is the homograph form chosen for a word unit.
// pause marks a pause word, which makes the unit before it take its pause form.
struct Unit {
  UnitKind kind = UnitKind::word;
  std::size_t start = 0, length = 1;
  const LuxTtsPhraseEntry* phrase = nullptr;
  std::optional<std::string> key;
  bool pause = false;
};

Unit makeUnit(UnitKind kind, std::size_t start, std::size_t length, const LuxTtsPhraseEntry* phrase = nullptr) {
  Unit unit;
  unit.kind = kind, unit.start = start, unit.length = length, unit.phrase = phrase;
  return unit;
}

// Counts how far each flag word's expectation still reaches. Each positive counter drops by one
// per item, unless that item's flag is in verbextend.
struct Counters {
  int expectVerb = 0, expectVerbS = 0, expectNoun = 0, expectPast = 0;
  // Checks in the order verb, verb for a word ending in 's' (tested in lowercase, so "Runs"
  // counts), past, noun.
  std::optional<std::string> homographKey(std::string_view token) const {
    if (expectVerb > 0) return "verb";
    if (expectVerbS > 0 && U::lowercased(token).ends_with('s')) return "verb";
    if (expectPast > 0) return "past";
    if (expectNoun > 0) return "noun";
    return std::nullopt;
  }
  void decrement() {
    for (int* counter : {&expectVerb, &expectVerbS, &expectNoun, &expectPast}) {
      if (*counter > 0) --*counter;
    }
  }
};

// Only the curly right quote, three bytes in UTF-8, becomes an ASCII apostrophe, so contractions
// match the flag tables either way they are typed.
std::string straight(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    if (text.compare(i, 3, "\u2019") == 0) {
      out += '\'';
      i += 3;
    } else {
      out += text[i++];
    }
  }
  return out;
}

// Lowercase "i" yields no flag; only the capital pronoun does. Contractions reduce to their
// auxiliary: "won't" to "will", "don't" to "do", "we'll" to "will", "it's" to "is". Every other
// word is its own flag.
std::optional<std::string> flagWord(std::string_view token) {
  const std::string w = straight(U::lowercased(token));
  if (w == "i" && token != "I") return std::nullopt;
  if (w == "won't") return "will";
  if (w == "can't") return "can";
  if (w == "shan't") return "shall";
  if (w.ends_with("n't")) return w.substr(0, w.size() - 3);
  if (w.ends_with("'ll")) return "will";
  if (w.ends_with("'ve")) return "have";
  if (w.ends_with("'s")) return "is";
  return w;
}

// Skips stress marks, so a stressed form still reports its first real phone. Returns nothing for
// an empty or marks-only pronunciation.
std::optional<char32_t> firstPhone(std::string_view pronunciation) {
  for (std::size_t offset = 0; offset < pronunciation.size();) {
    const char32_t scalar = U::decode(pronunciation, offset);
    if (!O::isStressMark(scalar)) return scalar;
  }
  return std::nullopt;
}

// ASCII letter runs take in apostrophes, so "don't" stays one token, and digit runs stay together.
// Every other non-space scalar, including non-ASCII letters and each hyphen, is a token of its
// own.
std::vector<RawToken> rawTokens(std::string_view text) {
  std::vector<char32_t> scalars;
  for (std::size_t offset = 0; offset < text.size();) scalars.push_back(U::decode(text, offset));
  const auto asciiLetter = [](char32_t c) { return c < 128 && U::isLetter(c); };
  std::vector<RawToken> tokens;
  std::size_t i = 0;
  while (i < scalars.size()) {
    const char32_t c = scalars[i];
    if (U::isWhitespace(c)) {
      ++i;
      continue;
    }
    std::size_t end = i + 1;
    if (asciiLetter(c)) {
      while (end < scalars.size() && (asciiLetter(scalars[end]) || scalars[end] == U'\'')) ++end;
    } else if (U::isDecimalDigit(c)) {
      while (end < scalars.size() && U::isDecimalDigit(scalars[end])) ++end;
    }
    RawToken token{{}, i, end};
    for (std::size_t k = i; k < end; ++k) U::appendScalar(token.text, scalars[k]);
    tokens.push_back(std::move(token));
    i = end;
  }
  return tokens;
}

// A letter is a scalar of the general categories L or M.
bool beginsWithLetter(const RawToken& token) {
  const char32_t first = U::firstScalar(token.text);
  return U::isLetter(first) || U::isMark(first);
}

// Built for one clause and run once. The state members after breakBefore_ carry results from one
// step of run to the next and from unit to unit in pronounce, so run must call its steps in this
// order.
class ClauseConverter {
 public:
  ClauseConverter(const LuxTtsLexicon& lexicon, const std::vector<Item>& items, const std::vector<bool>& breakBefore,
                  bool clauseInitial)
      : lexicon_(lexicon), tables_(lexicon.tables()), items_(items), breakBefore_(breakBefore), clauseInitial_(clauseInitial) {}

  std::vector<std::string> run() {
    if (items_.empty()) return {};
    buildUnits();
    assignKeys();
    return pronounce();
  }

 private:
  std::size_t count() const { return items_.size(); }
  bool atEnd(std::size_t s, std::size_t length) const { return s + length == count(); }
  bool atStart(std::size_t s) const { return clauseInitial_ && s == 0; }

  // An entry with any context-free form (mid, midcap, vowel or rvar) fits anywhere. Otherwise it
  // fits only where one of its positional forms applies: final at the clause end, start or
  // startcap at the clause start. An atEndOnly entry away from the end needs a context-free form.
  static bool acceptable(const LuxTtsPhraseEntry& entry, bool atEnd, bool atStart) {
    const bool ordinary = entry.mid || entry.midcap || entry.vowel || entry.rvar;
    if (entry.atEndOnly && !atEnd) return ordinary;
    return ordinary || (atEnd && entry.final) || (atStart && (entry.start || entry.startcap));
  }

  void buildUnits() {
    std::size_t i = 0;
    while (i < count()) {
      const Item& item = items_[i];
      if (item.kind != ItemKind::word) {
        units_.push_back(makeUnit(item.kind == ItemKind::hyph ? UnitKind::hyph : UnitKind::literal, i, 1));
        ++i;
        continue;
      }
      bool matched = false;
      const std::size_t longest = std::min(tables_.maxPhraseLength, count() - i);
      // Tries the longest match first and goes down to two words; a break inside the span or a
      // non-word item rules that length out. With three words left, the three-word key is tried
      // before the two-word one.
      for (std::size_t length = longest; length >= 2 && !matched; --length) {
        std::string key;
        bool usable = true;
        for (std::size_t k = i; k < i + length; ++k) {
          usable = items_[k].kind == ItemKind::word && (k == i || !breakBefore_[k]);
          if (!usable) break;
          if (k != i) key += ' ';
          key += U::lowercased(items_[k].text);
        }
        if (!usable) continue;
        const auto found = tables_.phrases.find(key);
        if (found != tables_.phrases.end() && acceptable(found->second, atEnd(i, length), atStart(i))) {
          units_.push_back(makeUnit(UnitKind::phrase, i, length, &found->second));
          i += length;
          matched = true;
        }
      }
      if (!matched) units_.push_back(makeUnit(UnitKind::word, i++, 1));
    }
  }

  // Runs left to right. A word's key comes from the counters before its own flag is applied, so a
  // flag word steers the words after it and never itself.
  void assignKeys() {
    Counters counters;
    int words = 0;
    for (auto& unit : units_) {
      if (breakBefore_[unit.start]) words = 0;
      if (unit.kind == UnitKind::word) {
        const std::string& w = items_[unit.start].text;
        unit.key = counters.homographKey(w);
        // A pause word needs at least two counted words since the last break or pause, and it must
        // not be the clause's last item. It resets the count.
        if (tables_.pauseWords.contains(U::lowercased(w)) && words >= 2 && unit.start + 1 != count()) {
          unit.pause = true;
          words = 0;
        }
      }
      for (std::size_t k = unit.start; k < unit.start + unit.length; ++k) {
        const auto flag = items_[k].kind == ItemKind::word ? flagWord(items_[k].text) : std::nullopt;
        if (flag) {
          // Setting a counter to n and then decrementing at once leaves n - 1. So a verb, verb-s
          // or noun flag keys the next word, and a past flag keys the next two. verbextend words
          // skip the decrement and pass the expectation on.
          if (tables_.pastf.contains(*flag)) {
            counters.expectVerb = 0, counters.expectNoun = 0, counters.expectPast = 3;
          } else if (tables_.verbf.contains(*flag)) {
            counters.expectVerbS = 0, counters.expectVerb = 2, counters.expectNoun = 0;
          } else if (tables_.verbsf.contains(*flag)) {
            counters.expectPast = 0, counters.expectVerb = 0, counters.expectNoun = 0, counters.expectVerbS = 2;
          } else if (tables_.nounf.contains(*flag)) {
            counters.expectPast = 0, counters.expectVerbS = 0, counters.expectVerb = 0, counters.expectNoun = 2;
          }
          if (!tables_.verbextend.contains(*flag)) counters.decrement();
        } else {
          counters.decrement();
        }
        // The count was just reset for a pause word, so its own items are not counted.
        if (!unit.pause) ++words;
      }
    }
  }

  // Only words whose lowercase spelling has an entry for exactly this key get an override.
  const std::string* homograph(std::string_view word, const std::optional<std::string>& key) const {
    if (!key) return nullptr;
    const auto found = tables_.homographs.find(U::lowercased(word));
    if (found == tables_.homographs.end()) return nullptr;
    const auto form = found->second.find(*key);
    return form == found->second.end() ? nullptr : &form->second;
  }

  // Needs two or more characters, all letters and already uppercase, and the word must not be
  // listed in allcapsWords; such a word, like "FBI" if unlisted, is read letter by letter.
  bool spelled(std::string_view w) const {
    if (U::characterCount(w) < 2 || U::uppercased(w) != w) return false;
    for (std::size_t offset = 0; offset < w.size();) {
      if (!U::isLetter(U::decode(w, offset))) return false;
    }
    return !tables_.allcapsWords.contains(U::lowercased(w));
  }

  // Before a vowel, the unstressed form copies how the vowel form differs from mid. With mid æt,
  // vowel æɾ and unstr ət, the flap test holds and the result is əɾ. A vowel form equal to mid
  // plus the linking phone adds that phone to unstr instead. Both cases need unstr to end in mid's
  // last character.
  static std::string unstressedForm(const LuxTtsRow& row, bool nextIsVowel) {
    const std::string& unstr = *row.unstr;
    if (row.vowel && nextIsVowel && !row.mid.empty()) {
      const std::string_view last = U::lastCharacter(row.mid);
      const std::string_view withoutLast = std::string_view(row.mid).substr(0, row.mid.size() - last.size());
      const auto endsWith = [&](std::string_view text, std::string_view stem, std::string_view tail) {
        return text.size() == stem.size() + tail.size() && text.starts_with(stem) && text.ends_with(tail);
      };
      if (endsWith(*row.vowel, row.mid, linkingRText) && unstr.ends_with(last)) {
        std::string form = unstr;
        form += linkingRText;
        return form;
      }
      if (endsWith(*row.vowel, withoutLast, flapText) && unstr.ends_with(last)) {
        std::string form = unstr.substr(0, unstr.size() - U::lastCharacter(unstr).size());
        form += flapText;
        return form;
      }
    }
    return unstr;
  }

  // Steps 4 and 5 of the word rule; `stressFlag` is the flag step 5a tests, cleared there
  // when `clears`.
  std::string contextForm(const LuxTtsRow& row, bool end, bool start, bool& stressFlag, bool clears) const {
    // At the clause end, the final form wins, or mid. Elsewhere, the unstressed form is used only
    // if no primary stress has appeared to the right yet and no break follows. Failing that, the
    // pause form is used before a break, rvar before the linking phone, the vowel form before a
    // vowel, the start form at the clause start, and mid last.
    if (end) return row.final.value_or(row.mid);
    const bool nextIsVowel = nextFirstPhone_ && O::isVowelScalar(*nextFirstPhone_);
    if (row.unstr && !stressFlag && !nextIsBreak_) {
      if (clears) stressFlag = false;
      return unstressedForm(row, nextIsVowel);
    }
    if (nextIsBreak_) return row.pause.value_or(row.mid);
    if (nextFirstPhone_ == linkingR && row.rvar) return *row.rvar;
    if (nextIsVowel && row.vowel) return *row.vowel;
    if (start && row.start) return *row.start;
    return row.mid;
  }

  // Order of choice: spelled capitals, then a keyed homograph form, then the lexicon row in
  // context. An unknown word goes to the out-of-lexicon reader. Passing secondStress_ by reference
  // lets the unstressed choice read the flag shared across the clause.
  std::string wordRule(const Unit& unit) {
    const std::string& w = items_[unit.start].text;
    if (spelled(w)) return O::spellLetters(lexicon_, w);
    if (const auto* form = homograph(w, unit.key)) return *form;
    const auto* row = lexicon_.lookup(w);
    if (!row) return O::oovPron(lexicon_, w);
    return contextForm(*row, atEnd(unit.start, 1), atStart(unit.start), secondStress_, true);
  }

  // Start forms apply at the clause start, with startcap preferred when the first word is
  // capitalized. Then final applies at the end, then rvar or vowel according to the next phone
  // when no break follows, then midcap or mid away from the end.
  std::string phraseRule(const Unit& unit) const {
    const LuxTtsPhraseEntry& entry = *unit.phrase;
    const bool end = atEnd(unit.start, unit.length);
    const std::string& first = items_[unit.start].text;
    const bool capital = !first.empty() && U::isUppercase(U::firstScalar(first));
    if (atStart(unit.start)) {
      if (capital && entry.startcap) return *entry.startcap;
      if (entry.start) return *entry.start;
    }
    if (end && entry.final) return *entry.final;
    if (nextFirstPhone_ && !end && !nextIsBreak_) {
      if (*nextFirstPhone_ == linkingR && entry.rvar) return *entry.rvar;
      if (O::isVowelScalar(*nextFirstPhone_) && entry.vowel) return *entry.vowel;
    }
    if (!end) {
      if (capital && entry.midcap) return *entry.midcap;
      if (entry.mid) return *entry.mid;
    }
    // Reached when no form fits, such as at the end without a final form: the words are read one
    // by one from the lexicon, the last in its final form at the clause end.
    std::string joined;
    for (std::size_t k = unit.start; k < unit.start + unit.length; ++k) {
      if (k != unit.start) joined += ' ';
      const auto* row = lexicon_.lookup(items_[k].text);
      if (!row) {
        joined += O::oovPron(lexicon_, items_[k].text);
      } else {
        joined += (end && k + 1 == unit.start + unit.length) ? row->final.value_or(row->mid) : row->mid;
      }
    }
    return joined;
  }

  // The whole hyphenated spelling is tried as one lexicon word first. The stress flag is a local
  // copy, so a compound never changes the flag that the word rule reads.
  std::string hyphRule(const Unit& unit) {
    const auto& parts = items_[unit.start].parts;
    std::string joined;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (i) joined += '-';
      joined += parts[i];
    }
    const bool end = atEnd(unit.start, 1);
    bool stressed = stressedAfter_;
    if (const auto* row = lexicon_.lookup(joined)) {
      if (const auto* form = homograph(joined, unit.key)) return *form;
      return contextForm(*row, end, atStart(unit.start), stressed, false);
    }
    std::string pronunciation;
    // Otherwise the leading parts are joined in mid form with no space between them. Only the last
    // part reacts to context, and never as a clause start.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
      const auto* row = lexicon_.lookup(parts[i]);
      pronunciation += row ? row->mid : O::oovPron(lexicon_, parts[i]);
    }
    const std::string& last = parts.back();
    if (spelled(last)) return pronunciation + O::spellLetters(lexicon_, last);
    const auto* row = lexicon_.lookup(last);
    if (!row) return pronunciation + O::oovPron(lexicon_, last);
    return pronunciation + contextForm(*row, end, false, stressed, false);
  }

  std::vector<std::string> pronounce() {
    std::vector<std::string> pronunciations(units_.size());
    // Walks units from last to first. Each unit leaves its first phone, whether it is a break, and
    // whether it holds a primary stress, all for the unit to its left.
    for (std::size_t u = units_.size(); u-- > 0;) {
      const Unit& unit = units_[u];
      std::string pronunciation;
      switch (unit.kind) {
        case UnitKind::literal: pronunciation = items_[unit.start].text; break;
        case UnitKind::phrase: pronunciation = phraseRule(unit); break;
        case UnitKind::hyph:
          pronunciation = hyphRule(unit);
          secondStress_ = stressedAfter_;
          break;
        case UnitKind::word: pronunciation = wordRule(unit); break;
      }
      nextFirstPhone_ = firstPhone(pronunciation);
      // A pause word, or a word that follows a quote or bracket, makes the unit before it see a
      // break.
      nextIsBreak_ = unit.pause || breakBefore_[unit.start];
      // Once set, both stress flags stay set for the rest of the clause, which lies further left.
      if (pronunciation.find(O::primaryStress) != std::string::npos) stressedAfter_ = secondStress_ = true;
      pronunciations[u] = std::move(pronunciation);
    }
    return pronunciations;
  }

  // These four members are references, so the converter must not outlive the lexicon and the
  // clause vectors it was built from.
  const LuxTtsLexicon& lexicon_;
  const LuxTtsLexiconTables& tables_;
  const std::vector<Item>& items_;
  const std::vector<bool>& breakBefore_;
  bool clauseInitial_;
  std::vector<Unit> units_;
  std::optional<char32_t> nextFirstPhone_;
  bool nextIsBreak_ = false, stressedAfter_ = false, secondStress_ = false;
};

// The six ASCII clause marks; with the ellipsis, they are the only punctuation that ends a clause.
bool isClausePunct(std::string_view p) { return p.size() == 1 && std::string_view(",.!?;:").find(p[0]) != std::string_view::npos; }
// These marks set a break before the next word of the clause instead of ending it.
bool isBreakMark(std::string_view p) {
  for (const std::string_view mark : {"\"", "'", "(", ")", "[", "]", "\u00AB", "\u00BB"}) {
    if (p == mark) return true;
  }
  return false;
}

}  // namespace

// Returns an empty path when the bundle has no resource folder.
std::filesystem::path LuxTtsG2p::bundledFolder() {
  const auto resources = platform::Bundle::main().resourceFolder();
  return resources ? *resources / "luxtts" : std::filesystem::path();
}

LuxTtsG2p LuxTtsG2p::bundled() { return LuxTtsG2p(LuxTtsLexicon::bundled(bundledFolder())); }

std::string LuxTtsG2p::phonemize(std::string_view text) const {
  return phonemizeNormalized(LuxTtsEnglishNormalizer::normalize(text));
}

std::string LuxTtsG2p::phonemizeNormalized(std::string_view text) const {
  const auto tokens = rawTokens(text);
  std::vector<Entry> entries;
  for (std::size_t i = 0; i < tokens.size();) {
    const RawToken& token = tokens[i];
    // True when the token at dash is "-", touches the tokens on both sides, and the token after it
    // begins with a letter.
    const auto joinsPart = [&](std::size_t dash) {
      return dash + 1 < tokens.size() && tokens[dash].text == "-" && tokens[dash].start == tokens[dash - 1].end &&
             tokens[dash + 1].start == tokens[dash].end && beginsWithLetter(tokens[dash + 1]);
    };
    // Chains of such links build one compound: "mother-in-law" gives the parts mother, in and law,
    // spanning from the first part's start to the last part's end.
    if (beginsWithLetter(token) && joinsPart(i + 1)) {
      Item item{ItemKind::hyph, {}, {token.text}};
      std::size_t last = i;
      while (last + 1 < tokens.size() && joinsPart(last + 1)) {
        item.parts.push_back(tokens[last + 2].text);
        last += 2;
      }
      entries.push_back({std::move(item), {}, token.start, tokens[last].end});
      i = last + 1;
      continue;
    }
    const char32_t first = U::firstScalar(token.text);
    // Tokens that begin with a letter, a mark or a digit become word items; every other token is
    // kept as punctuation.
    if (beginsWithLetter(token) || U::isDecimalDigit(first)) {
      entries.push_back({Item{ItemKind::word, token.text, {}}, {}, token.start, token.end});
    } else {
      entries.push_back({std::nullopt, token.text, token.start, token.end});
    }
    ++i;
  }

  std::vector<Item> clause;
  std::vector<bool> breakBefore;
  bool pending = false;
  std::string output;
  // Converts the pending clause, which is always treated as clause-initial, drops empty
  // pronunciations and joins the rest with single spaces. It then resets the clause state,
  // including any pending break.
  const auto flush = [&] {
    if (!clause.empty()) {
      std::string joined;
      for (const auto& pronunciation : ClauseConverter(lexicon_, clause, breakBefore, true).run()) {
        if (pronunciation.empty()) continue;
        if (!joined.empty()) joined += ' ';
        joined += pronunciation;
      }
      output += joined;
    }
    clause.clear();
    breakBefore.clear();
    pending = false;
  };
  for (std::size_t e = 0; e < entries.size(); ++e) {
    const Entry& entry = entries[e];
    if (entry.item) {
      clause.push_back(*entry.item);
      // A break mark seen since the last word applies to this word only.
      breakBefore.push_back(pending);
      pending = false;
      continue;
    }
    std::string p = entry.punct;
    // Em and en dashes act as semicolons.
    if (p == "\u2014" || p == "\u2013") p = ";";
    // Punctuation that touches entries on both sides sits inside a run of tokens, as in
    // "example.com" or "a,b".
    const bool inside = e > 0 && e + 1 < entries.size() && entries[e - 1].end == entry.start && entries[e + 1].start == entry.end;
    if (isClausePunct(p) || p == "\u2026") {
      // Inside a run, '.' and '!' are spoken as literals within the clause, ',' is dropped, and
      // '?' ends the clause without being written.
      if (inside && p == ".") {
        clause.push_back({ItemKind::literal, std::string(dot), {}});
        breakBefore.push_back(false);
      } else if (inside && p == "!") {
        clause.push_back({ItemKind::literal, std::string(exclamation), {}});
        breakBefore.push_back(false);
      } else if (inside && p == ",") {
      } else if (inside && p == "?") {
        flush();
      } else {
        // Otherwise the clause ends and the mark is written, except that an ellipsis ends the
        // clause silently.
        flush();
        if (p != "\u2026") {
          output += p;
          if (p == "," || p == ";" || p == ":") output += ' ';
        }
      }
    } else if (isBreakMark(p)) {
      // A break mark before the clause's first word is ignored. Punctuation that is neither a
      // clause mark nor a break mark is dropped.
      if (!clause.empty()) pending = true;
    }
  }
  flush();

  // Folds each run of spaces left by joining and punctuation into one space, then trims spaces and
  // tabs at both ends.
  std::string folded;
  for (const char c : output) {
    if (c == ' ' && !folded.empty() && folded.back() == ' ') continue;
    folded += c;
  }
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  std::size_t begin = 0, end = folded.size();
  while (begin < end && blank(folded[begin])) ++begin;
  while (end > begin && blank(folded[end - 1])) --end;
  return folded.substr(begin, end - begin);
}

}  // namespace quenvox

/*
 * Removes spoken fillers and turns spoken break phrases into newlines, word by word. `isFiller`
 * checks a word against a built-in pattern of hums and each table's filler list. `removeFillers`
 * drops fillers while moving their sentence punctuation and capitals onto neighbouring words.
 * Break phrases from every table are folded once into `BreakPhrase` entries, while `SpokenWords`
 * folds each spoken word only when a comparison needs it. `findBreak` picks the longest phrase
 * starting at a word, and `applySpokenBreaks` accepts it only at a phrase boundary.
 */
#include "DorvikCore/TextCleanup.hpp"

#include "DorvikCore/TextWords.hpp"
#include "Platform/Text/Regex.hpp"
#include "Platform/Text/UnicodeText.hpp"

namespace dorvik::TextCleanup {

namespace UT = platform::UnicodeText;

namespace {

bool endsWithAny(std::string_view word, std::u32string_view set) {
  return !word.empty() && set.find(UT::lastScalar(word)) != std::u32string_view::npos;
}

// Every run of one repeated character reduced to one character ("euhhh" gives "euh").
std::string squeezed(std::string_view text) {
  std::string out;
  std::string_view previous;
  for (const std::string_view c : UT::characters(text)) {
    // Characters, not bytes, are compared, so a multi-byte character repeats as a unit.
    if (c != previous) out.append(c);
    previous = c;
  }
  return out;
}

// The filler pattern can only match text made of these letters; anything else skips the
// regular expression.
bool couldBeUniversalFiller(std::string_view core) {
  return !core.empty() && core.find_first_not_of("uhmer") == std::string_view::npos;
}

// A spoken break phrase with its folded words, in the order breaks are tried.
struct BreakPhrase {
  std::vector<std::string> words;
  const char* text;
};

std::vector<BreakPhrase> breakPhrases(const PhraseTables& languages) {
  std::vector<BreakPhrase> phrases;
  for (const CommandPhrases& table : languages) {
    // Within each table, paragraph phrases come before line phrases, and earlier tables before
    // later ones. This order decides ties, because `findBreak` keeps the first phrase of a given
    // length.
    for (const std::string& phrase : table.newParagraph) phrases.push_back({CommandPhrasebook::fold(phrase), "\n\n"});
    for (const std::string& phrase : table.newLine) phrases.push_back({CommandPhrasebook::fold(phrase), "\n"});
  }
  return phrases;
}

// The spoken words with their foldings, each folded once when first needed.
class SpokenWords {
 public:
  // Only a reference to `words` is kept, so the vector must outlive this object.
  explicit SpokenWords(const std::vector<std::string>& words) : words_(words), folded_(words.size()) {}
  const std::vector<std::string>& words() const { return words_; }
  const std::vector<std::string>& folded(std::size_t i) {
    if (!folded_[i]) folded_[i] = CommandPhrasebook::fold(words_[i]);
    return *folded_[i];
  }

 private:
  const std::vector<std::string>& words_;
  std::vector<std::optional<std::vector<std::string>>> folded_;
};

bool saysPhraseAt(SpokenWords& spoken, std::size_t at, const std::vector<std::string>& phrase) {
  for (std::size_t i = 0; i < phrase.size(); ++i) {
    const std::string& word = spoken.words()[at + i];
    // Every word but the phrase's last must be free of trailing punctuation, so a phrase cannot
    // run across "new, line". The last word may carry punctuation, as in "line.".
    if (i + 1 < phrase.size() && (word.empty() || UT::isPunctuation(UT::lastScalar(word)))) return false;
    const std::vector<std::string>& folded = spoken.folded(at + i);
    // Folding may yield several tokens; a spoken word matches only when it folds to exactly the
    // one expected token.
    if (folded.size() != 1 || folded.front() != phrase[i]) return false;
  }
  return true;
}

std::optional<LineBreak> findBreak(SpokenWords& spoken, std::size_t at, const std::vector<BreakPhrase>& phrases) {
  std::optional<LineBreak> best;
  // Callers keep `at` below the word count, so this cannot wrap.
  const std::size_t remaining = spoken.words().size() - at;
  for (const BreakPhrase& phrase : phrases) {
    const std::size_t n = phrase.words.size();
    // A phrase no longer than the current best is skipped, so the longest wins and ties go to the
    // earliest.
    if (n == 0 || n > remaining || (best && best->length >= n)) continue;
    if (saysPhraseAt(spoken, at, phrase.words)) best = LineBreak{phrase.text, n};
  }
  return best;
}

}  // namespace

bool isFiller(std::string_view word, const PhraseTables& languages) {
  // The pattern matches forms such as "umm", "uh", "uhm", "errm", "hmm" and "mm", after
  // surrounding punctuation is trimmed and the word is lowercased.
  static const platform::Regex universal = *platform::Regex::compile("^(?:u+m+|u+h+m*|e+r+m+|h+m+|m{2,})$");
  const std::string core = UT::lowercased(UT::trimmedPunctuation(word));
  if (couldBeUniversalFiller(core) && universal.matchesWhole(core)) return true;
  // Table fillers are compared after repeats are squeezed, so "ähhh" compares as "äh".
  const std::string squeezedCore = squeezed(core);
  for (const CommandPhrases& table : languages)
    for (const std::string& filler : table.fillers)
      if (UT::canonicallyEqual(squeezedCore, filler)) return true;
  return false;
}

std::string removeFillers(std::string_view text, const PhraseTables& languages) {
  std::vector<std::string> kept;
  bool capitaliseNext = false;
  for (const std::string_view word : TextWords::split(text)) {
    if (!isFiller(word, languages)) {
      kept.push_back(capitaliseNext ? TextWords::capitalised(word) : std::string(word));
      capitaliseNext = false;
      continue;
    }
    // A capitalised filler at the start, or after a sentence end, passes its capital on to the
    // next kept word. For "Um, so.", the result is "So.".
    if (UT::isUppercase(UT::firstScalar(word)) && (kept.empty() || endsWithAny(kept.back(), sentenceEnds)))
      capitaliseNext = true;
    std::string tail;
    // The filler's commas are dropped; any other trailing punctuation moves onto the previous kept
    // word.
    for (const char c : TextWords::trailingPunctuation(word))
      if (c != ',') tail += c;
    if (!tail.empty() && !kept.empty()) {
      std::string& last = kept.back();
      while (!last.empty() && last.back() == ',') last.pop_back();
      last += tail;
      if (tail.find_first_of(".!?") != std::string::npos) capitaliseNext = true;
    }
  }
  return TextWords::joined(kept);
}

std::optional<LineBreak> lineBreak(const std::vector<std::string>& words, std::size_t at,
                                   const PhraseTables& languages) {
  // This guard also keeps `findBreak`'s remaining-word count from wrapping.
  if (at >= words.size()) return std::nullopt;
  SpokenWords spoken(words);
  return findBreak(spoken, at, breakPhrases(languages));
}

std::string applySpokenBreaks(std::string_view text, const PhraseTables& languages) {
  // Copies are needed because `SpokenWords` holds a reference to this vector for the whole loop.
  const std::vector<std::string> words = TextWords::splitCopies(text);
  const std::vector<BreakPhrase> phrases = breakPhrases(languages);
  SpokenWords spoken(words);
  std::string out;
  bool capitaliseNext = false;
  std::size_t p = 0;
  while (p < words.size()) {
    const std::optional<LineBreak> found = findBreak(spoken, p, phrases);
    // A phrase counts as a break only at the start, after a word ending in boundary punctuation,
    // at the end, or when its own last word ends in such punctuation. In "buy milk new line eggs"
    // none holds, so the words stay as text. In "buy milk. new line eggs" the break is taken.
    const bool accepted = found && (p == 0 || endsWithAny(words[p - 1], boundaryPunctuation) ||
                                    p + found->length == words.size() ||
                                    endsWithAny(words[p + found->length - 1], boundaryPunctuation));
    if (accepted) {
      while (!out.empty() && (out.back() == ',' || out.back() == ' ')) out.pop_back();
      out += found->text;
      capitaliseNext = true;
      p += found->length;
      continue;
    }
    // No space is added directly after a newline.
    if (!out.empty() && !UT::isNewline(UT::lastScalar(out))) out += ' ';
    out += capitaliseNext ? TextWords::capitalised(words[p]) : words[p];
    capitaliseNext = false;
    // A rejected phrase advances only one word, so the next word is tried as the start of a
    // phrase.
    ++p;
  }
  return out;
}

}  // namespace dorvik::TextCleanup

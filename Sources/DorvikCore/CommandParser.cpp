/*
 * Classifies a transcript by trying, in a fixed order, whole-utterance commands in each given
 * table, then the English rewrite forms, then each non-English table's rewrite forms, then change
 * requests from every table. The first stage that matches decides, and text that matches none is
 * dictation. Fixed commands and local rewrites compare folded words from CommandPhrasebook. The
 * English rewrite forms compare lowercased words that keep their diacritics. Change requests keep
 * the spoken spelling of the phrases they extract.
 */
#include "DorvikCore/CommandParser.hpp"

#include <algorithm>

#include "DorvikCore/TextWords.hpp"
#include "Platform/Text/UnicodeText.hpp"

namespace dorvik::CommandParser {

namespace UT = platform::UnicodeText;

namespace {

using Words = std::vector<std::string>;

// Builds the key that fixedCommand compares as plain strings: the folded words, joined. For
// example, "Undo that!" and "undo that" give the same key.
std::string joinedFold(std::string_view text) { return TextWords::joined(CommandPhrasebook::fold(text)); }

bool isSpaceOrPunctuation(char32_t c) { return UT::isWhitespace(c) || UT::isPunctuation(c); }

// Strips whitespace and punctuation from a piece's edges, so "black," compares as "black" against
// verbs and connectors.
std::string_view bare(std::string_view piece) { return UT::trimmed(piece, isSpaceOrPunctuation); }

// Rejoins pieces [begin, end) with single spaces, whatever whitespace separated them in the
// transcript.
std::string joinedPieces(const std::vector<std::string_view>& pieces, std::size_t begin, std::size_t end) {
  std::string out;
  for (std::size_t i = begin; i < end; ++i) {
    if (i > begin) out += ' ';
    out.append(pieces[i]);
  }
  return out;
}

bool containsCanonically(const std::vector<std::string>& set, std::string_view word) {
  return std::any_of(set.begin(), set.end(), [&](const std::string& s) { return UT::canonicallyEqual(s, word); });
}

std::vector<std::string> lowercasedAll(const std::vector<std::string>& words) {
  std::vector<std::string> out;
  for (const std::string& w : words) out.push_back(UT::lowercased(w));
  return out;
}

bool startsWith(const Words& words, const Words& prefix) {
  return prefix.size() <= words.size() && std::equal(prefix.begin(), prefix.end(), words.begin());
}

std::vector<Words> folded(const std::vector<std::string>& phrases) {
  std::vector<Words> out;
  for (const std::string& phrase : phrases) out.push_back(CommandPhrasebook::fold(phrase));
  return out;
}

// The first folded word of each phrase; phrases that fold to nothing are skipped.
std::vector<std::string> firstWords(const std::vector<std::string>& phrases) {
  std::vector<std::string> out;
  for (const Words& words : folded(phrases))
    if (!words.empty()) out.push_back(words.front());
  return out;
}

bool contains(const std::vector<std::string>& set, const std::string& word) {
  return std::find(set.begin(), set.end(), word) != set.end();
}

}  // namespace

const std::set<std::string>& rewriteAdjectives() {
  static const std::set<std::string> adjectives{"formal", "informal", "casual", "polite", "professional", "concise"};
  return adjectives;
}

// A fixed command beats any rewrite or change reading, and among fixed commands a table earlier in
// `languages` wins. The English rewrite forms are tried whatever tables are given. The English
// table is skipped for local rewrites: its rewrite lists are empty, and rewriteRequest handles its
// forms.
Utterance parse(std::string_view text, const PhraseTables& languages) {
  const std::string key = joinedFold(text);
  for (const CommandPhrases& table : languages)
    if (std::optional<EditCommand> command = fixedCommand(key, table)) return Utterance::command(std::move(*command));
  if (std::optional<std::string> request = rewriteRequest(canonicalWords(text)))
    return Utterance::command(EditCommand::rewrite(std::move(*request)));
  for (const CommandPhrases& table : languages) {
    if (table.code == CommandPhrasebook::english().code) continue;
    if (std::optional<std::string> request = localRewrite(text, table))
      return Utterance::command(EditCommand::rewrite(std::move(*request)));
  }
  // Candidates are gathered from every table rather than from the first table that yields any, so
  // one utterance can carry readings from more than one language.
  std::vector<Replacement> candidates;
  for (const CommandPhrases& table : languages) {
    std::vector<Replacement> found = changeCandidates(text, table);
    candidates.insert(candidates.end(), found.begin(), found.end());
  }
  if (!candidates.empty()) return Utterance::command(EditCommand::change(std::move(candidates)));
  return Utterance::dictation(std::string(text));
}

// Checks undo, delete last word, delete last sentence, capitalise and scratch, in that order, and
// returns the first whose phrase folds to exactly `key`. For example, "Undo that." matches "undo
// that". Phrases are folded again on every call.
std::optional<EditCommand> fixedCommand(const std::string& key, const CommandPhrases& table) {
  const auto says = [&](const std::vector<std::string>& phrases) {
    return std::any_of(phrases.begin(), phrases.end(), [&](const std::string& p) { return joinedFold(p) == key; });
  };
  if (says(table.undo)) return EditCommand::undo();
  if (says(table.deleteLastWord)) return EditCommand::deleteLastWord();
  if (says(table.deleteLastSentence)) return EditCommand::deleteLastSentence();
  if (says(table.capitalise)) return EditCommand::capitaliseThat();
  if (says(table.scratch)) return EditCommand::scratchThat();
  return std::nullopt;
}

// Lowercases, splits at whitespace and trims punctuation from each piece, keeping diacritics.
// "Rewrite that, please!" gives rewrite, that, please.
std::vector<std::string> canonicalWords(std::string_view text) {
  std::vector<std::string> words;
  const std::string lowered = UT::lowercased(text);
  for (const std::string_view piece : TextWords::splitAtWhitespace(lowered))
    if (const std::string_view word = UT::trimmedPunctuation(piece); !word.empty()) words.emplace_back(word);
  return words;
}

// Accepts two English shapes. "rewrite that|this|it" on its own asks to "improve the wording";
// with more words after it, it becomes "rewrite it" plus those words. "make that|this" needs
// either "more" or "less" next, followed by any number of words, or exactly one final word that is
// a listed adjective or ends in "er" and has more than four characters. So "make that shorter"
// gives "make it shorter", while "make that her" gives nothing.
std::optional<std::string> rewriteRequest(const std::vector<std::string>& words) {
  if (words.size() < 2) return std::nullopt;
  const auto rest = [&](std::size_t from) {
    return TextWords::joined(std::vector<std::string>(words.begin() + static_cast<std::ptrdiff_t>(from), words.end()));
  };
  if (words[0] == "rewrite") {
    if (words[1] != "that" && words[1] != "this" && words[1] != "it") return std::nullopt;
    if (words.size() == 2) return "improve the wording";
    return "rewrite it " + rest(2);
  }
  if (words[0] == "make" && (words[1] == "that" || words[1] == "this") && words.size() >= 3) {
    const std::string& first = words[2];
    const bool comparative = first == "more" || first == "less";
    const bool oneWord = words.size() == 3 && ((first.ends_with("er") &&
                                                UT::characterCount(first, 5) > 4) ||
                                               rewriteAdjectives().count(first) > 0);
    if (comparative || oneWord) return "make it " + rest(2);
  }
  return std::nullopt;
}

// Tries the table's shortcuts as whole utterances, then its rewrite prefixes, then its make
// requests, all as folded words. A match returns the spoken text itself, trimmed, so the request
// stays in the speaker's words.
std::optional<std::string> localRewrite(std::string_view text, const CommandPhrases& table) {
  const Words words = CommandPhrasebook::fold(text);
  if (words.empty()) return std::nullopt;
  for (const Words& shortcut : folded(table.rewriteShortcuts))
    if (shortcut == words) return trimmed(text);

  // The longest matching prefix shows whether anything follows it. "réécris ça" matches both
  // "réécris" and "réécris ça", and only the longer one covers every word, giving "improve the
  // wording". "réécris ça en anglais" instead returns its trimmed text.
  std::size_t longestPrefix = 0;
  bool anyPrefix = false;
  for (const Words& prefix : folded(table.rewritePrefixes)) {
    if (!startsWith(words, prefix)) continue;
    anyPrefix = true;
    longestPrefix = std::max(longestPrefix, prefix.size());
  }
  if (anyPrefix) return longestPrefix == words.size() ? std::string("improve the wording") : trimmed(text);

  // Adjectives and markers are single words, so only each entry's first folded word is kept.
  const std::vector<std::string> adjectives = firstWords(table.makeWords);
  const std::vector<std::string> markers = firstWords(table.makeMarkers);
  // A make request is a prefix, up to two markers, then an adjective as the last word. "hazlo más
  // corto" matches because "mas" folds equal to "más". "mach das bitte kürzer" does not, because
  // "bitte" is not a marker.
  for (const Words& prefix : folded(table.makePrefixes)) {
    if (!startsWith(words, prefix)) continue;
    const std::size_t following = words.size() - prefix.size();
    if (following < 1 || following > 3 || !contains(adjectives, words.back())) continue;
    if (std::all_of(words.begin() + static_cast<std::ptrdiff_t>(prefix.size()), words.end() - 1,
                    [&](const std::string& w) { return contains(markers, w); }))
      return trimmed(text);
  }
  return std::nullopt;
}

// Drops surrounding whitespace and then every trailing . , ! ? ; : or ellipsis until another
// character is last, then trims whitespace again. "Raccourcis ça ! " becomes "Raccourcis ça".
std::string trimmed(std::string_view text) {
  static constexpr std::u32string_view endings = U".,!?;:\u2026";
  std::string_view out = UT::trimmedWhitespace(text);
  while (!out.empty() && endings.find(UT::lastScalar(out)) != std::u32string_view::npos)
    out = out.substr(0, UT::lastScalarStart(out));
  return std::string(UT::trimmedWhitespace(out));
}

// Needs at least four pieces: a change verb, an old phrase, a connector and a new phrase. Each
// connector position yields its own candidate, so "change go to bed to sleep" gives ("go", "bed to
// sleep") and ("go to bed", "sleep"). The phrases keep their spoken case.
std::vector<Replacement> changeCandidates(std::string_view text, const CommandPhrases& table) {
  const std::vector<std::string_view> pieces = TextWords::splitAtWhitespace(text);
  if (pieces.size() < 4) return {};
  if (!containsCanonically(lowercasedAll(table.changeVerbs), UT::lowercased(bare(pieces[0])))) return {};
  const std::vector<std::string> connectors = lowercasedAll(table.changeConnectors);
  std::vector<Replacement> candidates;
  // The rest starts at piece 1; a connector is neither its first nor its last piece.
  for (std::size_t i = 2; i + 1 < pieces.size(); ++i) {
    if (!containsCanonically(connectors, UT::lowercased(bare(pieces[i])))) continue;
    // Outer punctuation is stripped from each joined phrase, so "change black, to white." yields
    // black and white. A phrase made only of punctuation comes out empty, and that candidate is
    // skipped.
    std::string from(bare(joinedPieces(pieces, 1, i)));
    std::string to(bare(joinedPieces(pieces, i + 1, pieces.size())));
    if (!from.empty() && !to.empty()) candidates.push_back({std::move(from), std::move(to)});
  }
  return candidates;
}

}  // namespace dorvik::CommandParser

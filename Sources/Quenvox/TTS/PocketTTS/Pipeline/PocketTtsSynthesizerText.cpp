// Text normalisation, sentence, clause and word splitting, chunk packing within the token and
// cache budgets, frame estimates and token embeddings.

#include <algorithm>
#include <cmath>

#include "Platform/Text/UnicodeText.hpp"
#include "Quenvox/Shared/AppLogger.hpp"
#include "Quenvox/TTS/PocketTTS/PocketTTSError.hpp"
#include "Quenvox/TTS/PocketTTS/PocketTtsConstants.hpp"
#include "Quenvox/TTS/PocketTTS/Pipeline/PocketTtsSynthesizer.hpp"

namespace quenvox::pockettts {

namespace {

namespace UT = platform::UnicodeText;
using Synth = PocketTtsSynthesizer;

// Function-local static, so the logger is built on first use and shared by every later call.
const AppLogger& textLogger() {
  static const AppLogger logger("PocketTtsSynthesizer");
  return logger;
}

bool isSpaceOrTab(char32_t c) { return c == U' ' || c == U'\t'; }

// Only spaces and tabs are stripped from the ends; other white space, newlines included, stays.
std::string trimSpacesAndTabs(std::string_view text) { return std::string(UT::trimmed(text, isSpaceOrTab)); }

// Scans left to right and resumes after each replaced match, so matches never overlap and inserted
// text is never searched again. For example, replacing "aa" with "b" in "aaa" gives "ba".
std::string replaceAll(const std::string& text, std::string_view from, std::string_view to) {
  std::string result;
  result.reserve(text.size());
  std::size_t start = 0;
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, start)) {
    result.append(text, start, at - start);
    result.append(to);
    start = at + from.size();
  }
  result.append(text, start, std::string::npos);
  return result;
}

// Trim, straighten quotes (and, in French, guillemets and no-break spaces), collapse white space.
std::string cleanUp(const std::string& input, PocketTtsLanguage language) {
  // The ends are trimmed before the quote and space replacements run.
  std::string text(UT::trimmedWhitespace(input));
  text = replaceAll(text, "\u2018", "'");
  text = replaceAll(text, "\u2019", "'");
  text = replaceAll(text, "\u201C", "\"");
  text = replaceAll(text, "\u201D", "\"");
  if (language == PocketTtsLanguage::french24L) {
    text = replaceAll(text, "\u00AB", "\"");
    text = replaceAll(text, "\u00BB", "\"");
    text = replaceAll(text, "\u00A0", " ");
    text = replaceAll(text, "\u202F", " ");
  }
  // Each run of Unicode white space (tabs and newlines as well) becomes one ASCII space. Later
  // splitting on ' ' relies on this.
  std::string collapsed;
  collapsed.reserve(text.size());
  bool inSpace = false;
  std::size_t offset = 0;
  while (offset < text.size()) {
    const std::size_t start = offset;
    // decode advances offset past one scalar, and the bytes from start to offset are copied as
    // they are, so multi-byte characters keep their exact encoding.
    const char32_t scalar = UT::decode(text, offset);
    if (UT::isWhitespace(scalar)) {
      if (!inSpace) collapsed += ' ';
      inSpace = true;
    } else {
      collapsed.append(text, start, offset - start);
      inSpace = false;
    }
  }
  return collapsed;
}

// Splits on ASCII spaces only, and skips the empty pieces left by doubled, leading or trailing
// spaces: "a  b " gives ["a", "b"], and empty text gives no words. The loop stops once start
// passes the end, at text.size() + 1.
std::vector<std::string> splitOnSpace(std::string_view text) {
  std::vector<std::string> words;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find(' ', start), text.size());
    if (end > start) words.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

// Joins words[begin, end) with single spaces.
std::string joined(const std::vector<std::string>& words, std::size_t begin, std::size_t end) {
  std::string text;
  for (std::size_t i = begin; i < end; ++i) text += (i > begin ? " " : "") + words[i];
  return text;
}

char32_t scalarOf(std::string_view character) { return UT::firstScalar(character); }

// Only a one-byte character can match, so multi-byte characters such as an ellipsis are never
// counted as one of the punctuation marks.
bool isOneOf(std::string_view character, std::string_view set) {
  return character.size() == 1 && set.find(character[0]) != std::string_view::npos;
}

// Empty text counts as zero tokens without calling the tokenizer.
std::int64_t tokenCount(const SentencePieceTokenizer& tokenizer, const std::string& text) {
  return text.empty() ? 0 : static_cast<std::int64_t>(tokenizer.encode(text).size());
}

// Applies two limits. The token count must not exceed maxTokens. When a voice cache position is
// given, tokens plus that position plus the estimated generated frames must also fit in
// kvCacheMaxLen. Without a position, only the token limit applies.
bool fitsBudget(const std::string& normalized, const SentencePieceTokenizer& tokenizer, std::int64_t maxTokens,
                std::optional<std::int64_t> voiceCachePosition) {
  const std::int64_t tokens = tokenCount(tokenizer, normalized);
  if (tokens > maxTokens) return false;
  if (!voiceCachePosition) return true;
  return tokens + *voiceCachePosition + Synth::estimateRequiredCacheFrames(normalized) <=
         PocketTtsConstants::kvCacheMaxLen;
}

// The candidate is measured as a sentence start (isMidSentence false), so the capital letter,
// final period and short-text padding that normalizeText may add count against the budget.
bool fits(const std::string& candidate, const SentencePieceTokenizer& tokenizer, std::int64_t maxTokens,
          std::optional<std::int64_t> voiceCachePosition, PocketTtsLanguage language) {
  return fitsBudget(Synth::normalizeText(candidate, false, language).text, tokenizer, maxTokens, voiceCachePosition);
}

}  // namespace

// Entries are lowercase and carry no period; splitSentences compares them with the lowercased word
// before a period.
const std::vector<std::string>& PocketTtsSynthesizer::abbreviations() {
  static const std::vector<std::string> words{
      "dr",  "mr",  "mrs", "ms",  "prof", "sr",  "jr",  "st",  "vs",   "etc",    "inc", "ltd",
      "co",  "corp", "dept", "univ", "govt", "approx", "avg", "est", "gen",  "gov",    "hon", "sgt",
      "cpl", "pvt", "capt", "lt",  "col", "maj", "cmdr", "adm", "rev",  "sen",    "rep"};
  return words;
}

const std::vector<std::string>& PocketTtsSynthesizer::frenchAbbreviations() {
  static const std::vector<std::string> words{
      "m",   "mm",   "mme", "mmes", "mlle", "mlles", "mtre", "mtres", "dr",  "drs", "pr",  "prs", "me",
      "mes", "st",   "ste", "sts",  "stes", "etc",   "cf",   "ibid",  "op",  "cit", "ndlr", "nb", "p",
      "pp",  "vol",  "chap", "tome", "fig", "av",    "bd",   "bld",   "rte", "no",  "nos"};
  return words;
}

// A mid-sentence chunk is only cleaned. Otherwise trailing ",;:" is stripped, the first letter is
// capitalised and a period is added unless the text ends in ".!?". Text with fewer words than
// shortTextWordThreshold gets eight leading spaces and shortTextPadFrames. For example, "hello
// there," becomes "Hello there." and is then padded if two words fall below the threshold.
PocketTtsSynthesizer::NormalizedText PocketTtsSynthesizer::normalizeText(const std::string& input, bool isMidSentence,
                                                                         PocketTtsLanguage language) {
  std::string text = cleanUp(input, language);
  if (isMidSentence) return {std::move(text), PocketTtsConstants::longTextExtraFrames};
  while (!text.empty() && isOneOf(std::string_view(text).substr(text.size() - 1), ",;:")) text.pop_back();
  // Clears any space that stood before the removed punctuation, as in "ok ," becoming "ok".
  text = std::string(UT::trimmed(text, [](char32_t c) { return UT::isWhitespace(c) && !UT::isNewline(c); }));
  if (!text.empty()) {
    std::size_t offset = 0;
    const char32_t first = UT::decode(text, offset);
    // offset is now the byte length of the first scalar, so only that character is uppercased,
    // even when it is multi-byte.
    if (UT::isLetter(first)) text = UT::uppercased(std::string_view(text).substr(0, offset)) + text.substr(offset);
    if (!isOneOf(UT::lastCharacter(text), ".!?")) text += ".";
  }
  // Words are counted after the period is added, by ASCII spaces.
  if (static_cast<std::int64_t>(splitOnSpace(text).size()) < PocketTtsConstants::shortTextWordThreshold) {
    return {std::string(8, ' ') + text, PocketTtsConstants::shortTextPadFrames};
  }
  return {std::move(text), PocketTtsConstants::longTextExtraFrames};
}

// Builds sentences character by character. "!" and "?" always end a sentence. A period ends one
// unless the word before it is a known abbreviation, a single uppercase letter, or the next
// character is numeric. For example, "Dr. Smith paid 3.5 dollars. Done." gives ["Dr. Smith paid
// 3.5 dollars.", "Done."].
std::vector<std::string> PocketTtsSynthesizer::splitSentences(const std::string& text, PocketTtsLanguage language) {
  const auto& known = language == PocketTtsLanguage::french24L ? frenchAbbreviations() : abbreviations();
  const auto characters = UT::characters(text);
  std::vector<std::string> sentences;
  std::string buffer;
  const auto flush = [&] {
    const std::string sentence = trimSpacesAndTabs(buffer);
    if (!sentence.empty()) sentences.push_back(sentence);
    buffer.clear();
  };
  for (std::size_t i = 0; i < characters.size(); ++i) {
    const std::string_view character = characters[i];
    buffer += character;
    if (character == "!" || character == "?") {
      flush();
      continue;
    }
    if (character != ".") continue;
    std::string beforePeriod = trimSpacesAndTabs(buffer);
    // The buffer ends with the period just added, which trimming keeps, so cutting at the last
    // scalar start removes exactly that period.
    beforePeriod.resize(UT::lastScalarStart(beforePeriod));
    const auto words = splitOnSpace(beforePeriod);
    // When nothing precedes the period, no words are found and the empty text is tested instead.
    const std::string lastWord = words.empty() ? beforePeriod : words.back();
    const bool abbreviation = std::find(known.begin(), known.end(), UT::lowercased(lastWord)) != known.end();
    const bool initial = UT::characterCount(lastWord) == 1 && UT::isUppercase(scalarOf(lastWord));
    // Only the character right after the period is checked, so "3. 5" still splits while "3.5"
    // does not.
    const bool decimal = i + 1 < characters.size() && UT::hasNumericType(scalarOf(characters[i + 1]));
    if (!abbreviation && !initial && !decimal) flush();
  }
  // Text after the last terminator becomes the final sentence; empty or space-only leftovers are
  // dropped.
  flush();
  return sentences;
}

// Splits after each comma, semicolon or colon and keeps the mark with the clause before it. A
// comma between two numeric characters is left alone. For example, "1,000 people, and more" gives
// ["1,000 people,", "and more"].
std::vector<std::string> PocketTtsSynthesizer::splitAtClauseBoundaries(const std::string& text) {
  const auto characters = UT::characters(text);
  std::vector<std::string> clauses;
  std::string buffer;
  const auto flush = [&] {
    const std::string clause = trimSpacesAndTabs(buffer);
    if (!clause.empty()) clauses.push_back(clause);
    buffer.clear();
  };
  for (std::size_t i = 0; i < characters.size(); ++i) {
    buffer += characters[i];
    if (!isOneOf(characters[i], ",;:")) continue;
    const bool thousands = characters[i] == "," && i > 0 && i + 1 < characters.size() &&
                           UT::hasNumericType(scalarOf(characters[i - 1])) &&
                           UT::hasNumericType(scalarOf(characters[i + 1]));
    if (!thousands) flush();
  }
  flush();
  return clauses;
}

// Packs words greedily into pieces that fit. Text of fewer than two words is returned whole, even
// if it does not fit.
std::vector<std::string> PocketTtsSynthesizer::splitAtWordBoundaries(const std::string& text,
                                                                     const SentencePieceTokenizer& tokenizer,
                                                                     std::int64_t maxTokens,
                                                                     std::optional<std::int64_t> voiceCachePosition,
                                                                     PocketTtsLanguage language) {
  const auto words = splitOnSpace(text);
  if (words.size() < 2) return {text};
  const auto fitting = [&](const std::string& candidate) {
    return fits(candidate, tokenizer, maxTokens, voiceCachePosition, language);
  };
  std::vector<std::vector<std::string>> pieces;
  std::vector<std::string> group;
  for (const auto& word : words) {
    auto candidate = group;
    candidate.push_back(word);
    if (fitting(joined(candidate, 0, candidate.size()))) {
      group = std::move(candidate);
    } else if (!group.empty()) {
      pieces.push_back(std::move(group));
      group = {word};
    } else {
      // Reached only when the first word does not fit by itself.
      group = {word};
    }
  }
  if (!group.empty()) pieces.push_back(std::move(group));
  // Avoids a lone trailing word. When the last piece has one word and the one before has more,
  // that piece's last word moves over, but only if both results still fit: [a b c][d] becomes [a
  // b][c d].
  if (pieces.size() > 1 && pieces.back().size() == 1 && pieces[pieces.size() - 2].size() > 1) {
    auto shortened = pieces[pieces.size() - 2];
    std::vector<std::string> lengthened{shortened.back()};
    shortened.pop_back();
    lengthened.push_back(pieces.back().front());
    if (fitting(joined(shortened, 0, shortened.size())) && fitting(joined(lengthened, 0, lengthened.size()))) {
      pieces[pieces.size() - 2] = std::move(shortened);
      pieces.back() = std::move(lengthened);
    }
  }
  std::vector<std::string> result;
  for (const auto& piece : pieces) result.push_back(joined(piece, 0, piece.size()));
  return result;
}

// Merges clauses greedily up to the budget. A clause too large by itself is split at word
// boundaries, and those pieces are emitted without merging them with neighbouring clauses.
std::vector<std::string> PocketTtsSynthesizer::splitOversizedSentence(const std::string& sentence,
                                                                      const SentencePieceTokenizer& tokenizer,
                                                                      std::int64_t maxTokens,
                                                                      std::optional<std::int64_t> voiceCachePosition,
                                                                      PocketTtsLanguage language) {
  std::vector<std::string> result;
  std::string current;
  for (const auto& clause : splitAtClauseBoundaries(sentence)) {
    const std::string candidate = current.empty() ? clause : current + " " + clause;
    if (fits(candidate, tokenizer, maxTokens, voiceCachePosition, language)) {
      current = candidate;
      continue;
    }
    if (!current.empty()) result.push_back(current);
    if (fits(clause, tokenizer, maxTokens, voiceCachePosition, language)) {
      current = clause;
    } else {
      for (auto& piece : splitAtWordBoundaries(clause, tokenizer, maxTokens, voiceCachePosition, language)) {
        result.push_back(std::move(piece));
      }
      current.clear();
    }
  }
  if (!current.empty()) result.push_back(current);
  // A sentence that yields no clauses is returned as it is.
  if (result.empty()) result.push_back(sentence);
  return result;
}

// If the whole cleaned text fits both the preferred and the hard budget, it stays one chunk.
// Otherwise it is split into sentences, and oversized ones into parts; every part after the first
// is marked as mid-sentence. Adjacent pieces are then merged when their flags match and the merged
// text fits both budgets.
std::vector<PocketTtsSynthesizer::TextChunk> PocketTtsSynthesizer::chunkTextWithMetadata(
    const std::string& text, const SentencePieceTokenizer& tokenizer, std::int64_t maxTokens,
    std::optional<std::int64_t> preferredMaxTokens, std::optional<std::int64_t> voiceCachePosition,
    PocketTtsLanguage language) {
  // The preferred size never exceeds maxTokens.
  const std::int64_t preferred = preferredMaxTokens ? std::min(maxTokens, *preferredMaxTokens) : maxTokens;
  const std::string cleaned = cleanUp(text, language);
  if (tokenCount(tokenizer, cleaned) <= preferred && fits(cleaned, tokenizer, maxTokens, voiceCachePosition, language)) {
    return {{cleaned, false}};
  }
  std::vector<TextChunk> pieces;
  for (const auto& sentence : splitSentences(cleaned, language)) {
    if (fits(sentence, tokenizer, maxTokens, voiceCachePosition, language)) {
      pieces.push_back({sentence, false});
      continue;
    }
    const auto parts = splitOversizedSentence(sentence, tokenizer, maxTokens, voiceCachePosition, language);
    // Only continuation parts (i > 0) are mid-sentence, so they are normalised without a capital,
    // a period or padding.
    for (std::size_t i = 0; i < parts.size(); ++i) pieces.push_back({parts[i], i > 0});
  }
  std::vector<TextChunk> chunks;
  for (auto& piece : pieces) {
    if (chunks.empty()) {
      chunks.push_back(std::move(piece));
      continue;
    }
    TextChunk& current = chunks.back();
    const std::string merged = current.text + " " + piece.text;
    // A mid-sentence piece is never merged with a sentence start. Mid-sentence text is measured
    // without the period or padding that normalizeText would otherwise add.
    const bool merge = current.isMidSentence == piece.isMidSentence && tokenCount(tokenizer, merged) <= preferred &&
                       fitsBudget(normalizeText(merged, current.isMidSentence, language).text, tokenizer, maxTokens,
                                  voiceCachePosition);
    if (merge) current.text = merged;
    else chunks.push_back(std::move(piece));
  }
  // Reached when there are no sentences, for example with empty text; a single chunk holding the
  // cleaned text is returned.
  if (chunks.empty()) chunks.push_back({cleaned, false});
  return chunks;
}

// With a cache snapshot, the position is the largest layer offset, or cacheSeqLen when there are
// no layers. Otherwise it is promptLength + 1, for example 51 for a 50-frame prompt, or 0 for no
// prompt.
std::int64_t PocketTtsSynthesizer::voiceCachePosition(const PocketTtsVoiceData& voice) {
  if (voice.cacheSnapshot) {
    if (voice.cacheSnapshot->layers.empty()) return voice.cacheSnapshot->cacheSeqLen;
    std::int64_t largest = voice.cacheSnapshot->layers.front().offset;
    for (const auto& layer : voice.cacheSnapshot->layers) largest = std::max(largest, layer.offset);
    return largest;
  }
  return voice.promptLength <= 0 ? 0 : voice.promptLength + 1;
}

// Throws for a request below 1, a negative position, or a position above capacity − 2. Otherwise
// the result is min(requested, capacity − 1 − position), which is always at least 1: a position of
// exactly capacity − 2 leaves one token.
std::int64_t PocketTtsSynthesizer::effectiveMaxTokensPerChunk(std::int64_t requested, std::int64_t position) {
  constexpr std::int64_t capacity = PocketTtsConstants::kvCacheMaxLen;
  if (requested < 1) throw PocketTTSError::processingFailed("PocketTTS maxTokensPerChunk must be greater than zero");
  if (position < 0) throw PocketTTSError::processingFailed("PocketTTS voice cache position cannot be negative");
  if (position > capacity - 2) {
    throw PocketTTSError::processingFailed("PocketTTS voice conditioning uses " + std::to_string(position) + " of " +
                                           std::to_string(capacity) +
                                           " cache positions, leaving too little room for generation");
  }
  return std::min(requested, capacity - 1 - position);
}

// Counts runs of non-white-space as words and returns ceil((0.5 × words + 2) × 12.5), at least 1.
// Four words give 50, three give ceil(43.75) = 44, and empty text gives 25.
std::int64_t PocketTtsSynthesizer::estimateRequiredCacheFrames(const std::string& text) {
  std::int64_t words = 0;
  bool inWord = false;
  std::size_t offset = 0;
  while (offset < text.size()) {
    const bool space = UT::isWhitespace(UT::decode(text, offset));
    if (!space && !inWord) ++words;
    inWord = !space;
  }
  const double frames = std::ceil((0.5 * static_cast<double>(words) + 2.0) * 12.5);
  return std::max<std::int64_t>(1, static_cast<std::int64_t>(frames));
}

// Counts words by ASCII spaces, charges a full 12.5 frames per word and truncates: three words
// give (3 + 2) × 12.5 = 62.
std::int64_t PocketTtsSynthesizer::estimateMaxFrames(const std::string& text) {
  const auto words = static_cast<double>(splitOnSpace(text).size());
  return static_cast<std::int64_t>((words + 2.0) * 12.5);
}

// The table is flat, rows of embeddingDim values; a trailing partial row is ignored. Each
// out-of-range id is logged and clamped to the first or last row. With no ids, an empty table is
// accepted and the result is empty.
std::vector<std::vector<float>> PocketTtsSynthesizer::embedTokens(const std::vector<int>& ids,
                                                                  const PocketTtsConstantsBundle& constants) {
  constexpr auto dim = static_cast<std::size_t>(PocketTtsConstants::embeddingDim);
  const auto rows = static_cast<std::int64_t>(constants.textEmbedTable.size() / dim);
  if (rows == 0 && !ids.empty()) throw PocketTTSError::processingFailed("PocketTTS text embedding table is empty");
  std::vector<std::vector<float>> embeddings;
  embeddings.reserve(ids.size());
  for (const int id : ids) {
    std::int64_t row = id;
    if (row < 0 || row >= rows) {
      textLogger().warning("Token ID " + std::to_string(id) + " out of range [0, " + std::to_string(rows) +
                           "), clamping");
      row = std::clamp<std::int64_t>(row, 0, rows - 1);
    }
    // Row r starts at r × dim in the flat table.
    const auto begin = constants.textEmbedTable.begin() + static_cast<std::ptrdiff_t>(row * static_cast<std::int64_t>(dim));
    embeddings.emplace_back(begin, begin + static_cast<std::ptrdiff_t>(dim));
  }
  return embeddings;
}

}  // namespace quenvox::pockettts

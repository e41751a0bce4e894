/*
 * Splits text into synthesis-sized chunks by a cascade: chunk keeps each paragraph that fits whole
 * and sends longer ones to packSentences, whose overlong sentences fall to packCommas, whose
 * overlong comma pieces fall to packWords. Every level uses pack, which greedily joins pieces and
 * appends to one shared output vector, so chunks stay in reading order. splitToFit re-chunks a
 * chunk whose tagged, normalised form exceeds one id row at a proportionally smaller length,
 * recursing until each piece fits.
 */
#include "Quenvox/TTS/Supertonic3/Pipeline/Preprocess/Supertonic3TextChunker.hpp"

#include <algorithm>
#include <array>
#include <functional>

#include "Platform/Text/Regex.hpp"
#include "Platform/Text/UnicodeText.hpp"
#include "Quenvox/TTS/Supertonic3/Pipeline/Preprocess/Supertonic3UnicodeProcessor.hpp"
#include "Quenvox/TTS/Supertonic3/Supertonic3Constants.hpp"
#include "Quenvox/TTS/Supertonic3/Supertonic3Error.hpp"

namespace quenvox {

namespace {

namespace u = platform::UnicodeText;

// Abbreviations after which a full stop does not end the sentence.
constexpr std::array<std::string_view, 21> abbreviations{
    "Dr.", "Mr.", "Mrs.", "Ms.", "Prof.", "Sr.", "Jr.", "St.", "Ave.", "Rd.", "Blvd.",
    "Dept.", "Inc.", "Ltd.", "Co.", "Corp.", "etc.", "vs.", "i.e.", "e.g.", "Ph.D."};

std::string trim(std::string_view text) { return std::string(u::trimmedWhitespace(text)); }
std::size_t length(std::string_view text) { return u::characterCount(text); }

// The scheme every packer shares: pieces that fit are joined into the current chunk with
// `separator`, a piece too long on its own flushes the chunk and goes to `tooLong`.
void pack(const std::vector<std::string>& pieces, int maxLen, std::string_view separator,
          std::vector<std::string>& chunks, const std::function<void(const std::string&)>& tooLong) {
  // A negative maxLen counts as 0, so then every non-empty piece is too long.
  const auto limit = static_cast<std::size_t>(std::max(maxLen, 0));
  std::string current;
  std::size_t currentLength = 0;
  const auto flush = [&] {
    auto trimmed = trim(current);
    if (!trimmed.empty()) chunks.push_back(std::move(trimmed));
    current.clear();
    currentLength = 0;
  };
  for (const auto& raw : pieces) {
    const auto piece = trim(raw);
    if (piece.empty()) continue;
    const auto pieceLength = length(piece);
    // Flushing first keeps order: whatever tooLong appends comes after what was gathered so far.
    if (pieceLength > limit && tooLong) {
      flush();
      tooLong(piece);
    } else if (!current.empty() && currentLength + pieceLength + separator.size() > limit) {
      flush();
      current = piece;
      currentLength = pieceLength;
    } else {
      if (!current.empty()) {
        current += separator;
        currentLength += separator.size();
      }
      current += piece;
      currentLength += pieceLength;
    }
  }
  // Emits the last gathered chunk; trimming drops it when empty.
  flush();
}

}  // namespace

std::vector<std::string> Supertonic3TextChunker::chunk(std::string_view text, int maxLen) {
  std::vector<std::string> chunks;
  const auto whole = trim(text);
  if (whole.empty()) return chunks;
  for (const auto& raw : splitParagraphs(whole)) {
    const auto paragraph = trim(raw);
    if (paragraph.empty()) continue;
    // Paragraphs are never merged, so a short paragraph is a chunk of its own even when the next
    // one would fit with it.
    if (length(paragraph) > static_cast<std::size_t>(std::max(maxLen, 0))) {
      packSentences(paragraph, maxLen, chunks);
    } else {
      chunks.push_back(paragraph);
    }
  }
  return chunks;
}

std::vector<std::string> Supertonic3TextChunker::splitParagraphs(std::string_view text) {
  static const auto breaks = platform::Regex::compile(R"(\n\s*\n)");
  // If the pattern fails to compile, the whole text is one paragraph.
  if (!breaks) return {std::string(text)};
  std::vector<std::string> paragraphs;
  std::size_t start = 0;
  for (const auto& match : breaks->findAll(text)) {
    paragraphs.emplace_back(text.substr(start, match.begin - start));
    start = match.end;
  }
  if (start < text.size()) paragraphs.emplace_back(text.substr(start));
  if (paragraphs.empty()) return {std::string(text)};
  return paragraphs;
}

std::vector<std::string> Supertonic3TextChunker::splitSentences(std::string_view text) {
  static const auto ends = platform::Regex::compile(R"(([.!?])\s+)");
  if (!ends) return {std::string(text)};
  std::vector<std::string> sentences;
  std::size_t start = 0;
  for (const auto& captures : ends->findAllCaptures(text)) {
    const auto& mark = captures[1];
    if (!mark.matched || mark.begin < start) continue;
    // The text since the sentence start plus the mark is tested, case-sensitively, for ending in
    // an abbreviation: in "Ask Dr. Lee. Go." the match after "Dr." is skipped and the first
    // sentence runs to the space after "Lee.".
    const auto candidate = trim(text.substr(start, mark.begin - start)) + std::string(text.substr(mark.begin, mark.end - mark.begin));
    const bool abbreviated = std::any_of(abbreviations.begin(), abbreviations.end(), [&](std::string_view a) {
      return candidate.size() >= a.size() && candidate.compare(candidate.size() - a.size(), a.size(), a) == 0;
    });
    if (abbreviated) continue;
    // The sentence keeps its trailing whitespace; pack trims it later.
    sentences.emplace_back(text.substr(start, captures[0].end - start));
    start = captures[0].end;
  }
  if (start < text.size()) sentences.emplace_back(text.substr(start));
  if (sentences.empty()) return {std::string(text)};
  return sentences;
}

void Supertonic3TextChunker::packSentences(std::string_view text, int maxLen, std::vector<std::string>& chunks) {
  pack(splitSentences(text), maxLen, " ", chunks, [&](const std::string& sentence) { packCommas(sentence, maxLen, chunks); });
}

void Supertonic3TextChunker::packCommas(std::string_view text, int maxLen, std::vector<std::string>& chunks) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  // Commas are dropped by the split and put back by the ", " separator when pieces are joined.
  for (std::size_t comma = text.find(','); comma != std::string_view::npos; comma = text.find(',', start)) {
    pieces.emplace_back(text.substr(start, comma - start));
    start = comma + 1;
  }
  pieces.emplace_back(text.substr(start));
  pack(pieces, maxLen, ", ", chunks, [&](const std::string& piece) { packWords(piece, maxLen, chunks); });
}

void Supertonic3TextChunker::packWords(std::string_view text, int maxLen, std::vector<std::string>& chunks) {
  std::vector<std::string> words;
  std::string word;
  std::size_t offset = 0;
  while (offset < text.size()) {
    const std::size_t begin = offset;
    // decode advances offset past one scalar, so a multi-byte character is copied whole by its
    // byte range; any run of whitespace ends a word.
    if (u::isWhitespace(u::decode(text, offset))) {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      word.append(text.substr(begin, offset - begin));
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  // A word longer than maxLen stays whole: it is a chunk of its own.
  pack(words, maxLen, " ", chunks, [&](const std::string& longWord) { chunks.push_back(longWord); });
}

std::vector<std::string> Supertonic3TextChunker::splitToFit(const std::string& chunkText, const std::string& language) {
  if (!Supertonic3Constants::isAvailable(language)) throw Supertonic3Error::unsupportedLanguage(language);
  constexpr std::int64_t row = Supertonic3Constants::textTFixed;
  const auto tagged = Supertonic3UnicodeProcessor::preprocess(chunkText, language);
  const auto scalars = u::scalarOffset(tagged, tagged.size());
  // Measured on the tagged form, so the language tags and any rewrites count toward the row.
  if (scalars <= row) return {chunkText};
  const auto characters = static_cast<std::int64_t>(length(chunkText));
  // Aim at the share of the characters that fits, and at least one character less.
  const auto target = std::max<std::int64_t>(1, std::min(characters - 1, characters * row / scalars));
  const auto pieces = chunk(chunkText, static_cast<int>(target));
  // One piece means chunk could not cut the text, a single word alone, so it can never fit.
  if (pieces.size() <= 1) throw Supertonic3Error::textTooLong(scalars, row);
  std::vector<std::string> fitted;
  // Each piece is checked again, since the proportional guess can still leave one over the row.
  for (const auto& piece : pieces) {
    for (auto& part : splitToFit(piece, language)) fitted.push_back(std::move(part));
  }
  return fitted;
}

}  // namespace quenvox

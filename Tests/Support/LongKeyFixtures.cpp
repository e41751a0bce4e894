/*
 * Builds the long-key fixtures from one fixed vocabulary, so repeated calls return identical
 * bytes. The SentencePiece models come from one builder chain: special pieces, letters, common
 * words, suffixes and byte pieces, with the long variant appending one piece of repeated "a" last.
 * The Mandarin files are the ordinary lexicon text or phrase record with one extra entry of
 * repeated 中 appended after it.
 */
#include "Support/LongKeyFixtures.hpp"

#include <array>
#include <initializer_list>
#include <string_view>

namespace testsupport {

namespace {

constexpr std::string_view wordBoundary = "\u2581";

// Shared by the model's word pieces and the English text, so every word of the text is also a
// whole piece of the model.
constexpr std::array<std::string_view, 100> commonWords{
    "the",   "and",   "of",    "to",    "in",    "is",    "that",  "it",      "was",     "for",
    "on",    "with",  "as",    "be",    "at",    "by",    "this",  "had",     "not",     "are",
    "but",   "from",  "or",    "have",  "an",    "they",  "which", "one",     "you",     "were",
    "her",   "all",   "she",   "there", "would", "their", "we",    "him",     "been",    "has",
    "when",  "who",   "will",  "more",  "no",    "if",    "out",   "so",      "said",    "what",
    "up",    "its",   "about", "into",  "than",  "them",  "can",   "only",    "other",   "new",
    "some",  "could", "time",  "these", "two",   "may",   "then",  "do",      "first",   "any",
    "my",    "now",   "such",  "like",  "our",   "over",  "man",   "me",      "even",    "most",
    "made",  "after", "also",  "did",   "many",  "must",  "back",  "years",   "where",   "much",
    "your",  "way",   "well",  "down",  "each",  "just",  "those", "people",  "because", "through"};

// One pinyin_phrases.bin record: the phrase's byte length (two bytes, little-endian), the
// phrase, the number of readings and each reading after its byte length.
std::string phraseRecord(std::string_view phrase, std::initializer_list<std::string_view> readings) {
  std::string record;
  // The length goes low byte first: a 2,000-中 phrase is 6,000 bytes (0x1770), written as 0x70 then
  // 0x17; lengths above 65,535 keep only their low 16 bits.
  record += static_cast<char>(phrase.size() & 0xFF);
  record += static_cast<char>(phrase.size() >> 8);
  record += phrase;
  // The reading count and each reading's length are single bytes, so only their low eight bits are
  // written.
  record += static_cast<char>(readings.size());
  for (const auto reading : readings) {
    record += static_cast<char>(reading.size());
    record += reading;
  }
  return record;
}

}  // namespace

SentencePieceModelBuilder ordinarySentencePieceModel() {
  SentencePieceModelBuilder model;
  model.piece("<unk>", 0, 2).piece("<s>", 0, 3).piece("</s>", 0, 3);
  model.piece(std::string(wordBoundary), -4);
  for (char letter = 'a'; letter <= 'z'; ++letter) {
    model.piece(std::string(1, letter), -8).piece(std::string(wordBoundary) + letter, -7);
  }
  for (std::size_t index = 0; index < commonWords.size(); ++index) {
    // Scores run from -3 for "the" down to -3.99 for "through", so every common word scores above
    // "▁" (-4), the suffixes (-5) and the single letters (-7, -8).
    model.piece(std::string(wordBoundary) + std::string(commonWords[index]), -3 - 0.01f * static_cast<float>(index));
  }
  for (const char* suffix : {"ing", "ed", "er", "es", "ly", "tion", "ment", "."}) model.piece(suffix, -5);
  // The byte pieces score lowest (-12), below every other piece.
  model.bytePieces(-12);
  return model;
}

std::string longPieceSentencePieceModel(std::size_t length) {
  // Appended after the byte pieces, at -1 it outscores every other piece in the model.
  return ordinarySentencePieceModel().piece(std::string(length, 'a'), -1).bytes();
}

std::string ordinaryEnglishText(std::size_t characters) {
  std::string text;
  // A fixed walk through the words, so that every run makes the same text.
  for (std::size_t word = 0; text.size() < characters; ++word) {
    if (!text.empty()) text += word % 12 == 0 ? ". " : " ";
    text += commonWords[(word * 37) % commonWords.size()];
  }
  // Cuts the last word mid-way so the text is exactly `characters` long; zero gives an empty text,
  // since the loop never runs.
  text.resize(characters);
  return text;
}

std::string ordinaryMandarinLexicon() {
  return "# ordinary words\n\u4E2D\u56FD zhong1 guo2\n\u4E2D\u56FD\u4EBA zhong1 guo2 ren2\n\u4F60\u597D ni3 hao3\n";
}

std::string longWordMandarinLexicon(std::size_t hanzi) {
  return ordinaryMandarinLexicon() + repeatedHanzi(hanzi) + " zhong1\n";
}

std::string ordinaryMandarinPhrases() { return phraseRecord("\u4E2D\u56FD", {"zh\u014Dng", "gu\u00F3"}); }

std::string longPhraseMandarinPhrases(std::size_t hanzi) {
  return ordinaryMandarinPhrases() + phraseRecord(repeatedHanzi(hanzi), {"zh\u014Dng"});
}

std::string repeatedHanzi(std::size_t hanzi) {
  std::string text;
  // 中 takes three bytes in UTF-8, so the reservation holds the whole result.
  text.reserve(hanzi * 3);
  for (std::size_t index = 0; index < hanzi; ++index) text += longKeyHanzi;
  return text;
}

}  // namespace testsupport

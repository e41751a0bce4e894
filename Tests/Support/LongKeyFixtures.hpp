#pragma once

// Inputs whose one very long key made longest-match searches slow: a SentencePiece model of
// ordinary English pieces plus one long piece, and Mandarin data files (a custom lexicon text
// and a phrase dictionary file) holding one long word. Generated, so that the tests, the
// benchmark and the fuzzers' seeds make the same files.

#include <cstddef>
#include <string>

#include "Support/SentencePieceModelBuilder.hpp"

namespace testsupport {

// The Hanzi the long Mandarin words repeat: 中 (zhong1).
inline constexpr const char* longKeyHanzi = "\u4E2D";

// <unk>, <s> and </s>; "▁"; each lower-case letter, alone and after "▁"; a hundred common
// words after "▁"; a few suffixes; the 256 byte pieces.
SentencePieceModelBuilder ordinarySentencePieceModel();
// The ordinary model and, last, a piece of `length` letters "a" (score -1): 8,000 of them make
// a 15 KB model file.
std::string longPieceSentencePieceModel(std::size_t length = 8000);
// English words of the ordinary model, with spaces and full stops, `characters` long.
std::string ordinaryEnglishText(std::size_t characters);

// A custom lexicon text of a few ordinary words (中国, 中国人, 你好); and the same with one word
// more, `hanzi` times 中 read zhong1 once: 2,000 of them make a 6 KB file.
std::string ordinaryMandarinLexicon();
std::string longWordMandarinLexicon(std::size_t hanzi = 2000);
// A "pinyin_phrases.bin" with 中国 (zhōng guó); and the same with one phrase more, `hanzi`
// times 中 read zhōng once.
std::string ordinaryMandarinPhrases();
std::string longPhraseMandarinPhrases(std::size_t hanzi = 2000);
// `hanzi` times 中.
std::string repeatedHanzi(std::size_t hanzi);

}  // namespace testsupport

// Writes seed inputs with one very long key, which once made longest-match searches slow:
// <folder>/sentencepiece/long-piece.model (ordinary pieces and one of 8,000 letters), and
// <folder>/mandarin/long-word-lexicon.txt and long-phrase.bin (a custom lexicon word and a
// pinyin phrase of 2,000 Hanzi).

#include "FuzzSeedWriter.hpp"
#include "Support/LongKeyFixtures.hpp"

int main(int argc, char** argv) {
  return fuzzing::writeSeeds(argc, argv, [](const std::filesystem::path& folder) {
    fuzzing::writeSeed(folder / "sentencepiece" / "long-piece.model", testsupport::longPieceSentencePieceModel());
    fuzzing::writeSeed(folder / "mandarin" / "long-word-lexicon.txt", testsupport::longWordMandarinLexicon());
    fuzzing::writeSeed(folder / "mandarin" / "long-phrase.bin", testsupport::longPhraseMandarinPhrases());
  });
}

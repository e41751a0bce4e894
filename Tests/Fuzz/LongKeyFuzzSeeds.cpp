// Writes seed inputs with one very long key, which once made longest-match searches slow:
// <folder>/sentencepiece/long-piece.model (ordinary pieces and one of 8,000 letters), and
// <folder>/mandarin/long-word-lexicon.txt and long-phrase.bin (a custom lexicon word and a
// pinyin phrase of 2,000 Hanzi).

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "Support/LongKeyFixtures.hpp"

namespace {

void write(const std::filesystem::path& file, const std::string& bytes) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  try {
    const std::filesystem::path folder = argv[1];
    write(folder / "sentencepiece" / "long-piece.model", testsupport::longPieceSentencePieceModel());
    write(folder / "mandarin" / "long-word-lexicon.txt", testsupport::longWordMandarinLexicon());
    write(folder / "mandarin" / "long-phrase.bin", testsupport::longPhraseMandarinPhrases());
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}

// Any bytes as an ARPA language-model file: loading ends with a model (damaged lines skipped)
// or with the error that the file cannot be opened, every stored word is valid UTF-8 without
// field separators, and a beam search with the model over rows made from the same bytes
// (ragged, non-finite, any width) ends with text.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "FuzzInputFile.hpp"
#include "Platform/Text/UnicodeText.hpp"
#include "Quenvox/ASR/Parakeet/SlidingWindow/CTC/ARPALanguageModel.hpp"
#include "Quenvox/ASR/Parakeet/SlidingWindow/CTC/ARPALineReader.hpp"
#include "Quenvox/ASR/Parakeet/SlidingWindow/CTC/CtcDecoder.hpp"
#include "Quenvox/Shared/AppLogger.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quenvox;

void check(bool condition) {
  if (!condition) std::abort();
}

bool storable(const std::string& word) {
  return !word.empty() && platform::UnicodeText::sanitized(word) == word && word.find_first_of(" \t\n") == std::string::npos;
}

// The model file, rewritten for each input.
const fs::path& file() {
  static const fs::path path = fuzzing::inputFolder() / "lm.arpa";
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The warnings of damaged lines are expected; keep them out of the fuzzer's output.
  static const bool quiet = [] {
    AppLogger::setMinimumLevel(AppLogger::Level::fault);
    return true;
  }();
  (void)quiet;
  // For one input length in eight a skipped header line first, so that the input starts 16 bytes
  // before the reader's chunk boundary and its lines straddle it.
  {
    std::ofstream out(file(), std::ios::binary | std::ios::trunc);
    if (size % 8 == 1) {
      std::string padding = "\\data\\";
      padding.resize(ARPALineReader::chunkSize - 17, ' ');
      out << padding << '\n';
    }
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  const auto model = ARPALanguageModel::load(file());
  for (const auto& [word, entry] : model.unigrams()) check(storable(word));
  for (const auto& [history, words] : model.bigrams()) {
    check(storable(history));
    for (const auto& [word, entry] : words) check(storable(word));
  }

  // Rows from the bytes: each byte a width (0-7) then that many scores.
  CtcLogProbRows rows;
  for (std::size_t i = 0; i < size && rows.size() < 64;) {
    const std::size_t width = data[i++] % 8;
    std::vector<float> row;
    for (std::size_t c = 0; c < width && i + sizeof(float) <= size; ++c, i += sizeof(float)) {
      float value = 0;
      std::memcpy(&value, data + i, sizeof(float));
      row.push_back(value);
    }
    rows.push_back(std::move(row));
  }
  const TokenVocabulary vocabulary{{1, "\u2581the"}, {2, "cat"}, {3, "\u2581sat"}, {4, "s"}};
  const auto width = static_cast<std::int64_t>(size % 5) - 1;  // -1 .. 3
  const auto text = ctcBeamSearch(rows, vocabulary, &model, width, 0.5f, 0.1f, 0, width);
  check(platform::UnicodeText::sanitized(text) == text);
  check(platform::UnicodeText::sanitized(ctcGreedyDecode(rows, vocabulary, 0)) == ctcGreedyDecode(rows, vocabulary, 0));
  return 0;
}

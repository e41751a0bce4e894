// Any bytes as a cached multilingual variant's "tokenizer.json" (beside a sound
// "metadata.json") and as its "metadata.json" (beside itself as the vocabulary): the check for
// a misplaced blank piece answers, never throws or crashes, and finds none in a file that the
// vocabulary reader refuses.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>

#include "FuzzInputFile.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/NemotronMultilingual/StreamingNemotronMultilingualAsrManager.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/Tokenizer.hpp"

namespace {

using Manager = quenvox::StreamingNemotronMultilingualAsrManager;

void check(bool condition) {
  if (!condition) std::abort();
}

const std::filesystem::path& soundMetadata() {
  static const std::filesystem::path file = [] {
    const auto path = fuzzing::inputFolder() / "metadata.json";
    std::ofstream(path) << R"({"vocab_size": 32})";
    return path;
  }();
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto input = fuzzing::writeInput(data, size, "tokenizer.json");
  const bool corrupt = Manager::tokenizerHasCorruptBlankEntry(input, soundMetadata());
  if (corrupt) {
    const quenvox::Tokenizer tokenizer(input);  // what was judged was a readable vocabulary
    check(!tokenizer.vocab().empty());
  }
  Manager::tokenizerHasCorruptBlankEntry(input, input);
  return 0;
}

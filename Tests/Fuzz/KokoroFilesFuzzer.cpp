// Any bytes as a Kokoro "vocab.json" and as a voice pack in both forms: each reader either
// gives a value that keeps its invariants or fails with the family's own error.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "Quenvox/Shared/AppLogger.hpp"
#include "Quenvox/TTS/ZoruviVov/Assets/ZoruviVovVocab.hpp"
#include "Quenvox/TTS/ZoruviVov/Pipeline/ZoruviVovVoicePack.hpp"
#include "Quenvox/TTS/ZoruviVov/ZoruviVovError.hpp"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

void checkVocab(std::string_view bytes) {
  try {
    const auto vocab = quenvox::ZoruviVovVocab::parse(bytes, "vocab.json");
    // The encoder sees at most the first 600 bytes of the same input, so long inputs can push past
    // the id limit; that is why phonemeSequenceTooLong is accepted beside vocabParseFailed.
    const auto ids = vocab.encode(bytes.substr(0, 600));
    // Even an empty encode must give at least two ids. The sequence must start and end with id 0
    // and hold between 2 and 512 ids.
    check(ids.size() >= 2 && ids.size() <= 512 && ids.front() == 0 && ids.back() == 0);
  } catch (const quenvox::ZoruviVovError& error) {
    check(error.kind() == quenvox::ZoruviVovError::Kind::vocabParseFailed ||
          error.kind() == quenvox::ZoruviVovError::Kind::phonemeSequenceTooLong);
  }
}

void checkVoicePack(std::string_view bytes) {
  // The same bytes are read twice, first as JSON and then as binary. Each pass has its own try, so
  // a failure in one still lets the other run.
  for (const bool json : {true, false}) {
    try {
      const auto pack = json ? quenvox::ZoruviVovVoicePack::loadFromJSON(bytes)
                             : quenvox::ZoruviVovVoicePack::fromBinary(bytes);
      check(pack.storage().size() == quenvox::ZoruviVovVoicePack::elementCount);
      // The index is size minus 300, so it is negative for short inputs. A 10-byte input gives
      // -290, and a 1000-byte input gives 700. Over a run, sliceFor sees negative, small and large
      // indices.
      const auto [styleS, styleTimbre] = pack.sliceFor(static_cast<std::int64_t>(bytes.size()) - 300);
      check(styleS.size() == 128 && styleTimbre.size() == 128);
    } catch (const quenvox::ZoruviVovError& error) {
      check(error.kind() == quenvox::ZoruviVovError::Kind::invalidVoicePack);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Only fault-level messages pass from here on, so the readers' log output stays quiet during
  // fuzzing.
  quenvox::AppLogger::setMinimumLevel(quenvox::AppLogger::Level::fault);
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  checkVocab(bytes);
  checkVoicePack(bytes);
  return 0;
}

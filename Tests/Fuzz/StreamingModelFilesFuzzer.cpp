// Any bytes as the two side files of a streaming export: its "metadata.json" (the English
// Nemotron geometry) and its token vocabulary. Each reader ends with its value or with the
// package's documented errors, never with an exception of the JSON library or a crash; a
// geometry it accepts holds to its own rules, and every id of a vocabulary decodes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "FuzzInputFile.hpp"
#include "Platform/Core/Error.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/Nemotron/NemotronStreamingConfig.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/Tokenizer.hpp"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto file = fuzzing::writeInput(data, size, "input.json");
  try {
    const auto config = quenvox::NemotronStreamingConfig::fromMetadata(file);
    config.validate();
    check(config.chunkSamples() > 0);
  } catch (const platform::Error& error) {
    check(!error.localizedDescription().empty());
  }
  try {
    const quenvox::Tokenizer tokenizer(file);
    for (const auto& [id, piece] : tokenizer.vocabulary()) {
      check(tokenizer.piece(id) == piece);
      tokenizer.decode({id});
    }
  } catch (const platform::Error& error) {
    check(!error.localizedDescription().empty());
  }
  return 0;
}

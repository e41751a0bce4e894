// Any bytes as the two side files of a streaming export: its "metadata.json" (the English
// Nemotron geometry) and its token vocabulary. Each reader ends with its value or with the
// package's documented errors, never with an exception of the JSON library or a crash; a
// geometry it accepts holds to its own rules, and every id of a vocabulary decodes.

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "Platform/Core/Error.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/Nemotron/NemotronStreamingConfig.hpp"
#include "Quenvox/ASR/Parakeet/Streaming/Tokenizer.hpp"

namespace {

namespace fs = std::filesystem;

void check(bool condition) {
  if (!condition) std::abort();
}

// The input as a file, in a folder of the process's own that is removed when it ends. The
// path is never destroyed, so the exit handler may still read it.
const fs::path& inputFile() {
  static const fs::path* path = [] {
    std::string pattern = (fs::temp_directory_path() / "streaming-files-fuzz-XXXXXX").string();
    check(::mkdtemp(pattern.data()) != nullptr);
    const auto* made = new fs::path(fs::path(pattern) / "input.json");
    std::atexit([] {
      std::error_code error;
      fs::remove_all(inputFile().parent_path(), error);
    });
    return made;
  }();
  return *path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::ofstream(inputFile(), std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  try {
    const auto config = quenvox::NemotronStreamingConfig::fromMetadata(inputFile());
    config.validate();
    check(config.chunkSamples() > 0);
  } catch (const platform::Error& error) {
    check(!error.localizedDescription().empty());
  }
  try {
    const quenvox::Tokenizer tokenizer(inputFile());
    for (const auto& [id, piece] : tokenizer.vocabulary()) {
      check(tokenizer.piece(id) == piece);
      tokenizer.decode({id});
    }
  } catch (const platform::Error& error) {
    check(!error.localizedDescription().empty());
  }
  return 0;
}

// Writes the seed inputs that are made rather than kept: the test support's audio corpus for
// the audio fuzzers (WAV files under <folder>/Audio/wav, for the WAV reader too, the other
// containers under <folder>/Audio/encoded), and model manifests nested far past any real one
// under <folder>/Manifests.

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string_view>

#include "Support/AudioCorpus.hpp"
#include "Support/NestedJSON.hpp"

namespace {

void write(const std::filesystem::path& file, std::string_view bytes) {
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
    for (const auto& file : testsupport::audioCorpus()) {
      const auto kind = std::filesystem::path(file.name).extension() == ".wav" ? "wav" : "encoded";
      write(folder / "Audio" / kind / file.name, file.bytes);
    }
    // Deep enough to exhaust a sanitizer build's stack in a recursive walk, short enough for
    // the fuzzers' longest input (65536 bytes).
    for (const auto& [name, text] : testsupport::deeplyNestedManifests(32'000)) write(folder / "Manifests" / name, text);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}

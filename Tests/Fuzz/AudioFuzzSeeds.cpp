// Writes the seed inputs of the audio fuzzers: the test support's audio corpus, WAV files
// under <folder>/wav (for the WAV reader too) and the other containers under <folder>/encoded.

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>

#include "Support/AudioCorpus.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  try {
    const std::filesystem::path folder = argv[1];
    for (const auto& file : testsupport::audioCorpus()) {
      const auto kind = std::filesystem::path(file.name).extension() == ".wav" ? "wav" : "encoded";
      std::filesystem::create_directories(folder / kind);
      std::ofstream out(folder / kind / file.name, std::ios::binary | std::ios::trunc);
      out.write(file.bytes.data(), static_cast<std::streamsize>(file.bytes.size()));
      if (!out) throw std::runtime_error("cannot write " + (folder / kind / file.name).string());
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}

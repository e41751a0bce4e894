// Writes the seed inputs of the audio fuzzers: the test support's audio corpus, WAV files
// under <folder>/wav (for the WAV reader too) and the other containers under <folder>/encoded.

#include "FuzzSeedWriter.hpp"
#include "Support/AudioCorpus.hpp"

int main(int argc, char** argv) {
  return fuzzing::writeSeeds(argc, argv, [](const std::filesystem::path& folder) {
    for (const auto& file : testsupport::audioCorpus()) {
      const auto kind = std::filesystem::path(file.name).extension() == ".wav" ? "wav" : "encoded";
      fuzzing::writeSeed(folder / kind / file.name, file.bytes);
    }
  });
}

// Writes model manifests nested far past any real one into <folder>: deep enough to exhaust a
// sanitizer build's stack in a recursive walk, short enough for the fuzzers' longest input
// (65536 bytes).

#include "FuzzSeedWriter.hpp"
#include "Support/NestedJSON.hpp"

int main(int argc, char** argv) {
  return fuzzing::writeSeeds(argc, argv, [](const std::filesystem::path& folder) {
    for (const auto& [name, text] : testsupport::deeplyNestedManifests(32'000)) fuzzing::writeSeed(folder / name, text);
  });
}

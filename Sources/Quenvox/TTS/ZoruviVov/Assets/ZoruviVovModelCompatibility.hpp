#pragma once

// Which cached Kokoro stage bundles predate the flexible-shape metadata and must be replaced.
// A bundle compiled with that metadata carries "[FlexibleShapeInformation =" in its
// "model.mil"; one with a "model.mil" that lacks it, or that cannot be read, is legacy. A
// bundle in this runtime's own format (a manifest and no "model.mil") is current: it was never
// compiled the old way, so moving it aside would repeat on every run.

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace quenvox::ZoruviVovModelCompatibility {

inline constexpr const char* programFileName = "model.mil";
// The most bytes of program text read; a larger program counts as unreadable. The program
// lists a stage's operations (its weights are kept apart), some MB.
inline constexpr std::uintmax_t maxProgramBytes = std::uintmax_t{256} << 20;

// Whether the bundle at `bundle` needs replacing; false when nothing is there.
bool requiresMigration(const std::filesystem::path& bundle);
// Whether the bundle's program text holds the flexible-shape marker (false when unreadable).
bool carriesFlexibleShapes(const std::filesystem::path& bundle);
// The names of `modelNames` in `folder` that need replacing, sorted ascending.
std::vector<std::string> existingBundlesRequiringMigration(const std::filesystem::path& folder,
                                                           const std::set<std::string>& modelNames);

}  // namespace quenvox::ZoruviVovModelCompatibility

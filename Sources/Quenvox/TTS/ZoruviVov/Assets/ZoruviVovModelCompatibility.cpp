/*
 * Decides for each bundle whether it must be replaced. An absent bundle never must. One with a
 * program file must unless its text holds the flexible-shape marker. One without a program file
 * must unless a runtime manifest is present. The folder scan reports names in the set's order.
 */
#include "Quenvox/TTS/ZoruviVov/Assets/ZoruviVovModelCompatibility.hpp"

#include <string_view>

#include "Platform/Files/FileContents.hpp"
#include "Platform/Files/FileSystem.hpp"
#include "Platform/NeuralRuntime/ModelManifest.hpp"

namespace quenvox::ZoruviVovModelCompatibility {

namespace {

constexpr std::string_view flexibleShapeAttribute = "[FlexibleShapeInformation =";

}  // namespace

bool carriesFlexibleShapes(const std::filesystem::path& bundle) {
  // read yields nothing when the file is missing or over the byte bound, and the bundle then
  // counts as legacy.
  const auto program = platform::FileContents::read(bundle / programFileName, maxProgramBytes);
  return program && program->find(flexibleShapeAttribute) != std::string::npos;
}

bool requiresMigration(const std::filesystem::path& bundle) {
  if (!platform::FileSystem::exists(bundle)) return false;
  if (platform::FileSystem::exists(bundle / programFileName)) return !carriesFlexibleShapes(bundle);
  return !platform::FileSystem::exists(bundle / platform::ModelManifest::fileName);
}

std::vector<std::string> existingBundlesRequiringMigration(const std::filesystem::path& folder,
                                                           const std::set<std::string>& modelNames) {
  std::vector<std::string> names;
  for (const auto& name : modelNames) {  // a std::set walks in ascending order
    if (requiresMigration(folder / name)) names.push_back(name);
  }
  return names;
}

}  // namespace quenvox::ZoruviVovModelCompatibility

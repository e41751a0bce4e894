#include "Quenvox/VAD/VadModelFolders.hpp"

#include "Platform/Files/FileError.hpp"
#include "Platform/Files/StandardFolders.hpp"

namespace quenvox {

std::filesystem::path defaultVadBaseFolder() {
  try {
    return platform::StandardFolders::applicationSupport("Quenvox");
  } catch (const platform::FileError&) {
    return std::filesystem::temp_directory_path() / "Quenvox";
  }
}

}  // namespace quenvox

#pragma once

#include <filesystem>

namespace quenvox {

// The package's base folder for the voice-activity models: "Quenvox" in the user's
// application support folder, or in the temporary folder when the user has no home to hold
// one. Model caches live in its "Models" folder. Nothing is created.
std::filesystem::path defaultVadBaseFolder();

}  // namespace quenvox

#pragma once

// The root folder of every synthesis family's model files: ".cache/quenvox" in the user's home
// folder.

#include <filesystem>

#include "Platform/Core/Environment.hpp"

namespace quenvox::TtsCacheDirectory {

// The folder, created with its missing parents when nothing lies at the path; an entry that
// is already there is taken as it is. The home folder comes from `environment` ("HOME", or
// the user database when the process environment lacks it). Throws platform::FileError.
std::filesystem::path ensure(const platform::Environment& environment);
std::filesystem::path ensure();
// Its "Models" folder, where the families keep their repositories, made and taken the same way.
std::filesystem::path ensureModels();

}  // namespace quenvox::TtsCacheDirectory

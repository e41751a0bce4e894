#pragma once

// Pieces the hub's operations share. Private to the hub.

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Quenvox/Shared/Download/ModelHub.hpp"

namespace quenvox::ModelHub {

// A session from the caller's configuration, or the shared hub session.
std::shared_ptr<platform::HttpSession> sessionFor(const SessionConfiguration& configuration);

// Throws std::invalid_argument for a name that would lead outside the repository folder
// (absolute, empty, "." or ".." components).
void requireNamesInsideRepository(const std::set<std::string>& names);

// Removes the partial files and validators that downloads kept beside their files before the
// staging folder ("<file>.partial", "<file>.partial.etag"), unless the listing names them.
void removeLegacyPartials(const std::vector<std::filesystem::path>& destinations);

}  // namespace quenvox::ModelHub

#pragma once

// The file names every model family needs, and the files each repository must provide.

#include <optional>
#include <string>

#include "Quenvox/ModelNamesDiarization.hpp"
#include "Quenvox/ModelNamesRecognition.hpp"
#include "Quenvox/ModelNamesSynthesis.hpp"
#include "Quenvox/Repo.hpp"

namespace quenvox::ModelNames {

// The files, relative to the repository folder, that the repository must provide, narrowed or
// widened by a variant the caller passes through from its own configuration (a precision, an
// output capacity, a bucket, a single bundle). Variant words compare exactly; an unrecognised
// word falls back to the repository's default choice. Never fails.
NameSet getRequiredModelNames(Repo repo, const std::optional<std::string>& variant = std::nullopt);

}  // namespace quenvox::ModelNames

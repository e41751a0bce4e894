#pragma once

#include <filesystem>
#include <functional>

#include "DorvikCore/CatalogModel.hpp"
#include "DorvikModels/ModelStore.hpp"

// Checks a downloaded staging folder and moves it into the store as a whole.
namespace dorvik::ModelInstaller {

// Renames a file or folder within one file system; throws platform::FileError.
using Move = std::function<void(const std::filesystem::path& from, const std::filesystem::path& to)>;

// std::filesystem::rename.
void rename(const std::filesystem::path& from, const std::filesystem::path& to);

// Checks every file of `staging` against the entry (size, then SHA-256) and moves the folder to
// the store's folder of the entry, replacing an installed copy. An installed copy is moved aside
// first and deleted only once the new folder is in place; if that move fails, it is put back.
// Throws ModelDownloadError (sizeMismatch for a file that is absent, unreadable, a link or of
// another size; checksumMismatch) or the file system's failure. On failure the staging folder
// stays where it is.
void install(const CatalogModel& entry, const std::filesystem::path& staging, const ModelStore& store,
             const Move& move = rename);

}  // namespace dorvik::ModelInstaller

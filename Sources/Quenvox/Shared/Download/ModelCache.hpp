#pragma once

// The model cache on disk: one folder per repository under a common root. Decides whether a
// folder's model files are complete, records the pinned revision a folder was filled for,
// creates folders even when a stray file blocks the path, deletes a corrupt folder, and
// explains a failed load by comparing local sizes with the hub's.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Quenvox/Shared/Download/RemoteFile.hpp"

namespace quenvox::ModelCache {

// The name of the revision marker inside a repository folder.
inline constexpr const char* revisionMarkerName = ".quenvox-revision";
// The most bytes a marker may hold; a larger one is no readable marker. It records one
// revision (a branch or tag name, or a 40-digit commit hash) and a line feed.
inline constexpr std::uintmax_t revisionMarkerMaxBytes = 4096;
// The folder inside a repository folder where files being downloaded wait, with their resume
// validators, until they are complete; no listed path may use the name.
inline constexpr const char* stagingFolderName = ".quenvox-staging";

// Where the download of `file`, a path below `folder`, waits until it is complete: the same
// place below the folder's staging folder, each folder on the way named with ".d" appended and
// the file with ".partial" (its validator beside it adds ".etag"). Names of files and folders
// there thus never meet, whatever the listing holds ("x.json" beside "x.json.partial/y.json").
// Throws std::invalid_argument for a file outside the folder.
std::filesystem::path partialFile(const std::filesystem::path& folder, const std::filesystem::path& file);

// The required names that are not ready, sorted: a compiled bundle (".mlmodelc") must be a
// folder holding "coremldata.bin" with no ".partial" file anywhere below it or below its place
// in the staging folder (a download broken off); any other name must exist. Never throws.
std::vector<std::string> incompleteFiles(const std::filesystem::path& folder, const std::set<std::string>& requiredFiles);
// The names of which nothing exists in the folder, sorted. Never throws.
std::vector<std::string> missingModels(const std::filesystem::path& folder, const std::set<std::string>& models);
// Throws platform::DomainError (file-system domain: noSuchFile, or corruptFile for something
// that is not a folder or lacks "coremldata.bin").
void validateCompiledModelLayout(const std::filesystem::path& bundle, const std::string& name);
// Leaves the folder existing and holding only files of `revision`: a folder whose marker names
// another revision (or has none while a pinned revision is wanted) is wiped first, and the
// marker is written for a pinned revision. Throws platform::FileError, also for a marker that
// cannot be read for a reason that says nothing about it (out of descriptors, no permission):
// the folder is then left as it is.
void prepareForDownload(const std::filesystem::path& folder, const std::string& revision);
// Leaves a folder at the location, removing plain files that block the way. Throws
// platform::FileError.
void createDirectoryRobustly(const std::filesystem::path& folder);
// Deletes the folder with everything in it; failures are logged, never thrown.
void purgeCorruptedCache(const std::filesystem::path& folder);
// One "<local name> (<local>/<listed> bytes)" line per listed file that is smaller on disk,
// sorted. Never throws.
std::vector<std::string> undersizedFiles(const std::vector<RemoteFile>& remote, const std::filesystem::path& folder,
                                         const std::optional<std::string>& subPath);

// The revision the folder's marker records: nothing when there is no readable marker (also one
// over 4 KiB, left unread); an empty optional inside when it is not valid UTF-8. Trimmed of
// blanks and line breaks.
std::optional<std::optional<std::string>> readRevisionMarker(const std::filesystem::path& folder);

}  // namespace quenvox::ModelCache

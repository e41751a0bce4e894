#pragma once

#include <filesystem>
#include <string_view>

#include "DorvikCore/CatalogModel.hpp"

// What a catalogue entry may name inside the model store. Entries are compiled in, but the
// store must never be led outside itself by a path, whoever wrote it.
namespace dorvik::StorePaths {

// One file or folder name that stays where it is put: not empty, not "." or "..", no "/" or NUL.
bool isSafeName(std::string_view name);

// A relative path of safe names joined by single "/" characters.
bool isSafeRelativePath(std::string_view path);

// A safe name that is not hidden: the store keeps its own folders (".incoming") under such names.
bool isSafeFolderName(std::string_view name);

// Throws platform::FileError ("invalid argument") for `location` unless the entry's folder
// is a safe folder name.
void requireSafeFolder(const CatalogModel& entry, const std::filesystem::path& location);

}  // namespace dorvik::StorePaths

#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "DorvikCore/CatalogModel.hpp"

namespace dorvik::testing {

// `size` bytes of deterministic filler, different for each seed.
std::string filler(std::size_t size, unsigned seed);

// The SHA-256 of `bytes` as lower-case hexadecimal, computed apart from the code under test.
std::string sha256Hex(std::string_view bytes);

// A file's contents under its catalogue path.
struct FixtureFile {
  std::string path;
  std::string contents;
};

// A synthetic catalogue entry whose files have exactly these contents.
CatalogModel entryOf(std::string id, std::string baseURL, const std::vector<FixtureFile>& files);

// Writes the files below `folder`, creating sub-folders.
void writeFiles(const std::filesystem::path& folder, const std::vector<FixtureFile>& files);

}  // namespace dorvik::testing

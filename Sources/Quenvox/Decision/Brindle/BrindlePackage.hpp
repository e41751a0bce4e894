#pragma once

// A source package made ready for compiling: the package itself when it holds no symbolic
// link, otherwise a temporary copy in which every link is replaced by what it leads to.

#include <filesystem>
#include <optional>
#include <set>
#include <string>

namespace quenvox {

struct BrindlePackage {
  std::filesystem::path url;                               // what to compile
  std::optional<std::filesystem::path> temporaryDirectory;  // holds the copy; the caller removes it

  // Throws BrindleError::invalidModel for a link cycle or a link leading outside the package
  // (a link to "/" would otherwise copy the whole disk), leaving no temporary folder behind;
  // file-system errors pass through. The copy is made below `temporaryRoot`.
  static BrindlePackage prepare(const std::filesystem::path& location,
                                const std::filesystem::path& temporaryRoot = std::filesystem::temp_directory_path());

 private:
  static void copyResolvingLinks(const std::filesystem::path& from, const std::filesystem::path& to,
                                 std::set<std::string> ancestors, const std::filesystem::path& root);
};

}  // namespace quenvox

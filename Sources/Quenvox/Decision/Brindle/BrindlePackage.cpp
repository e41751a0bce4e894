/*
 * Readies a model package for compiling: prepare scans the resolved folder for symbolic links and,
 * only when it finds one, has copyResolvingLinks rebuild the tree in a fresh temporary folder with
 * each link replaced by its target, refusing targets outside the package root and folder loops.
 */
#include "Quenvox/Decision/Brindle/BrindlePackage.hpp"

#include <stdlib.h>

#include <system_error>

#include "Quenvox/Decision/Brindle/BrindleError.hpp"

namespace quenvox {

namespace fs = std::filesystem;

namespace {

// Compares whole path components, so /a/bc is not within /a/b as a string-prefix test would say; a
// path with fewer components than root is never within it.
bool isWithin(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

fs::path makeTemporaryFolder(const fs::path& temporaryRoot) {
  fs::create_directories(temporaryRoot);
  std::string pattern = (temporaryRoot / "brindle-package-XXXXXX").string();
  // mkdtemp replaces the trailing XXXXXX in the buffer itself, so pattern names the created folder
  // afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw fs::filesystem_error("cannot create a temporary folder", fs::path(pattern),
                               std::error_code(errno, std::generic_category()));
  }
  return pattern;
}

}  // namespace

BrindlePackage BrindlePackage::prepare(const fs::path& location, const fs::path& temporaryRoot) {
  // A missing or plain-file location is handed on as it is; the compile step explains it.
  const fs::path root = fs::weakly_canonical(location);
  if (!fs::is_directory(root)) return {root, std::nullopt};
  bool hasLink = false;
  // The iterator does not descend through directory links, so each link shows up as its own entry;
  // the first one found decides that a copy is needed.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_symlink()) {
      hasLink = true;
      break;
    }
  }
  if (!hasLink) return {root, std::nullopt};

  const fs::path folder = makeTemporaryFolder(temporaryRoot);
  const fs::path destination = folder / location.filename();
  try {
    copyResolvingLinks(root, destination, {}, root);
  } catch (...) {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    throw;
  }
  return {destination, folder};
}

void BrindlePackage::copyResolvingLinks(const fs::path& from, const fs::path& to, std::set<std::string> ancestors,
                                        const fs::path& root) {
  // canonical resolves every link in from, so the containment test sees the real target, compared
  // against a root that prepare resolved the same way.
  const fs::path resolved = fs::canonical(from);
  if (!isWithin(resolved, root)) {
    throw BrindleError::invalidModel("Package contains a symbolic link leading outside the package");
  }
  if (!fs::is_directory(resolved)) {
    fs::copy_file(resolved, to);
    return;
  }
  // Only the folders on the current path count: a folder two links reach without a loop is
  // copied under both names.
  if (!ancestors.insert(resolved.string()).second) {
    throw BrindleError::invalidModel("Package contains a symbolic-link cycle");
  }
  if (!fs::create_directory(to)) {
    throw fs::filesystem_error("cannot create the copy's folder", to, std::make_error_code(std::errc::file_exists));
  }
  for (const auto& entry : fs::directory_iterator(resolved)) {
    copyResolvingLinks(entry.path(), to / entry.path().filename(), ancestors, root);
  }
}

}  // namespace quenvox

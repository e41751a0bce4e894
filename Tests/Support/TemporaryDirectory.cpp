/*
 * Creates a uniquely named scratch folder under the system's temporary folder and deletes it with
 * everything in it when the object is destroyed. Files are written and read in binary mode, so
 * contents come back byte for byte.
 */
#include "Support/TemporaryDirectory.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace testsupport {

TemporaryDirectory::TemporaryDirectory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "dorvik-test-XXXXXX").string();
  // mkdtemp creates the folder and rewrites the trailing XXXXXX of the pattern in place, so the
  // real path is only known from the buffer afterwards.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary folder");
  path_ = pattern;
}

TemporaryDirectory::~TemporaryDirectory() {
  // The error-code overload keeps remove_all from throwing out of a destructor. A folder that
  // cannot be removed is left behind.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TemporaryDirectory::write(const std::filesystem::path& relative,
                                                const std::string& contents) const {
  const auto file = path_ / relative;
  writeFile(file, contents);
  return file;
}

void writeFile(const std::filesystem::path& file, const std::string& contents) {
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  out << contents;
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

std::string readFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace testsupport

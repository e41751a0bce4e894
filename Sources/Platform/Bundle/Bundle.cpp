#include "Platform/Bundle/Bundle.hpp"

#include <system_error>

namespace platform {

Bundle Bundle::main() {
  std::error_code error;
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return Bundle();
  auto resources = executable.parent_path().parent_path() / "share" / "dorvik";
  if (!std::filesystem::is_directory(resources, error)) return Bundle();
  return Bundle(std::move(resources));
}

}  // namespace platform

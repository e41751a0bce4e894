/*
 * Finds the installed resource folder from the running executable's path and reads boolean
 * settings from a JSON file in it, answering nothing whenever a step fails.
 */
#include "Platform/Bundle/Bundle.hpp"

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>

#include "Platform/Core/JSONReading.hpp"

namespace platform {

Bundle Bundle::main() {
  std::error_code error;
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return Bundle();
  // Two parent steps go from <prefix>/bin/<executable> to <prefix>.
  auto resources = executable.parent_path().parent_path() / "share" / "dorvik";
  if (!std::filesystem::is_directory(resources, error)) return Bundle();
  return Bundle(std::move(resources));
}

std::optional<bool> Bundle::infoBoolean(std::string_view key) const {
  if (!resourceFolder_) return std::nullopt;
  std::ifstream file(*resourceFolder_ / infoFile, std::ios::binary);
  if (!file) return std::nullopt;
  const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  // Unparseable text becomes a null JSON value, which the object test below turns into nothing.
  const auto info = JSONReading::parseIfValid(text).value_or(nlohmann::json());
  if (!info.is_object()) return std::nullopt;
  const auto found = info.find(key);
  if (found == info.end() || !found->is_boolean()) return std::nullopt;
  return found->get<bool>();
}

}  // namespace platform

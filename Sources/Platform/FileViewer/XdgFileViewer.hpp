#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Core/Environment.hpp"
#include "Platform/FileViewer/FileViewer.hpp"
#include "Platform/SystemSettings/XdgSystemSettings.hpp"

namespace platform {

// The file manager the desktop opens folders with, through xdg-open from the PATH; it runs on
// its own and outlives this process.
class XdgFileViewer final : public FileViewer {
 public:
  explicit XdgFileViewer(Environment env = processVariable,
                         XdgSystemSettings::Launcher launch = XdgSystemSettings::startDetached);

  bool reveal(const std::filesystem::path& file) override;

  // The program and argument that open the folder of `file`, when xdg-open is installed.
  std::optional<std::vector<std::string>> command(const std::filesystem::path& file) const;

 private:
  Environment env_;
  XdgSystemSettings::Launcher launch_;
};

}  // namespace platform

#pragma once

#include <optional>
#include <string>
#include <vector>

namespace dorvik {

// What can dictate now, when no dictation language is chosen.
struct AvailableEngines {
  std::optional<std::string> appleLocale;  // the platform recogniser's locale; nothing: it cannot serve
  std::vector<std::string> whisperModels;  // file names of usable Whisper models
  std::vector<std::string> parakeetModels; // identifiers of installed Parakeet models

  bool operator==(const AvailableEngines&) const = default;
};

}  // namespace dorvik

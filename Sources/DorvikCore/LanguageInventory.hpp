#pragma once

#include <string>
#include <vector>

namespace dorvik {

// The installed speech resources, as language routing and the language picker see them.
struct LanguageInventory {
  std::vector<std::string> appleInstalled;  // platform recogniser locales installed
  std::vector<std::string> appleSupported;  // platform recogniser locales it can download
  std::vector<std::string> parakeetModels;  // identifiers of installed Parakeet models
  std::vector<std::string> whisperModels;   // file names of usable Whisper models

  bool operator==(const LanguageInventory&) const = default;
};

}  // namespace dorvik

#include "DorvikCore/EnginePreference.hpp"

namespace dorvik {

std::string_view pickerLabel(EnginePreference preference, bool modelInstalled) {
  switch (preference) {
    case EnginePreference::apple: return "Apple Speech (built into macOS)";
    case EnginePreference::whisper: return modelInstalled ? "Whisper" : "Whisper (download below)";
    case EnginePreference::parakeet: return modelInstalled ? "Parakeet" : "Parakeet (download below)";
  }
  return {};
}

}  // namespace dorvik

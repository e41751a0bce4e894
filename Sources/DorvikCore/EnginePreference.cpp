#include "DorvikCore/EnginePreference.hpp"

namespace dorvik {

std::string_view pickerLabel(EnginePreference preference, bool parakeetInstalled) {
  switch (preference) {
    case EnginePreference::apple: return "Apple Speech (built into macOS)";
    case EnginePreference::whisper: return "Whisper";
    case EnginePreference::parakeet: return parakeetInstalled ? "Parakeet" : "Parakeet (download below)";
  }
  return {};
}

}  // namespace dorvik

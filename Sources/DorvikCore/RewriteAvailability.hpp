#pragma once

#include <optional>
#include <string_view>

namespace dorvik {

// Whether a rewrite back end can run now, and if not, why.
enum class RewriteAvailability {
  available,
  deviceNotEligible,            // the platform model cannot run on this machine
  appleIntelligenceNotEnabled,  // the platform model is switched off by the user
  modelNotReady,                // the platform model is still being prepared
  unavailable,                  // no back end, or the platform model is unavailable otherwise
  modelNotDownloaded,           // no fitting local model is installed
  notEnoughMemory,              // no local model fits this machine's memory
};

// The explanation the settings window shows; nothing for `available`.
std::optional<std::string_view> settingsNote(RewriteAvailability availability);

// Rewriting runs only when the back end is available and the user switched rewriting on.
constexpr bool isUsable(RewriteAvailability availability, bool enabled) {
  return availability == RewriteAvailability::available && enabled;
}

}  // namespace dorvik

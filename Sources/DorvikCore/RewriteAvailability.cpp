/*
 * Gives the explanation the settings window shows for each reason a rewrite back end can be
 * unavailable; `available` gets none.
 */
#include "DorvikCore/RewriteAvailability.hpp"

namespace dorvik {

std::optional<std::string_view> settingsNote(RewriteAvailability availability) {
  switch (availability) {
    case RewriteAvailability::available: return std::nullopt;
    case RewriteAvailability::deviceNotEligible: return "This Mac doesn't support Apple Intelligence.";
    case RewriteAvailability::appleIntelligenceNotEnabled:
      return "Turn on Apple Intelligence in System Settings to use this.";
    case RewriteAvailability::modelNotReady:
      return "Apple Intelligence is still getting its model ready. Try again later.";
    case RewriteAvailability::unavailable: return "Apple Intelligence isn't available right now.";
    // The only reason that points the user to a local download rather than to a platform setting.
    case RewriteAvailability::modelNotDownloaded:
      return "Apple Intelligence isn't available here. Download an on-device model below to rewrite on this Mac.";
    case RewriteAvailability::notEnoughMemory:
      return "This Mac doesn't have enough memory for the on-device models.";
  }
  // Reached only for a value outside the enumeration, which then shows no note, the same as
  // `available`.
  return std::nullopt;
}

}  // namespace dorvik

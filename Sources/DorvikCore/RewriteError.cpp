/*
 * Produces the single-line status message for each rewrite error kind; an `unavailable` error is
 * worded by the availability it carries.
 */
#include "DorvikCore/RewriteError.hpp"

namespace dorvik {

namespace {

const char* unavailableMessage(RewriteAvailability availability) {
  switch (availability) {
    case RewriteAvailability::appleIntelligenceNotEnabled: return "Turn on Apple Intelligence to rewrite";
    case RewriteAvailability::modelNotReady: return "Apple Intelligence is still getting ready";
    case RewriteAvailability::modelNotDownloaded: return "Download a rewriting model in Settings";
    case RewriteAvailability::notEnoughMemory: return "Not enough memory to rewrite on this Mac";
    // These availabilities have no specific action and share the generic message. `available` is
    // included because the other kinds carry it.
    case RewriteAvailability::available:
    case RewriteAvailability::deviceNotEligible:
    case RewriteAvailability::unavailable: break;
  }
  return "Rewriting isn't available on this Mac";
}

}  // namespace

std::string RewriteError::message() const {
  switch (kind_) {
    case Kind::unavailable: return unavailableMessage(availability_);
    case Kind::inputTooLong: return "Too much text to rewrite at once";
    case Kind::unsupportedText: return "This text can't be rewritten";
    case Kind::refused: return "Apple Intelligence declined to rewrite this";
    // The reply and model failures share one message telling the user the text is unchanged.
    case Kind::emptyReply:
    case Kind::replyTooLong:
    case Kind::modelFailed: return "Rewrite failed; the text is unchanged";
    case Kind::modelFileChanged:
      return "The rewriting model file changed; remove it in Settings and download it again";
  }
  // Reached only for a kind outside the enumeration, which yields an empty message.
  return {};
}

}  // namespace dorvik

/*
 * Runs one rewrite. It checks the model's availability, then the trimmed passage's length and
 * delimiters, and only then calls the model and cleans its reply.
 */
#include "DorvikCore/Rewriter.hpp"

#include "DorvikCore/RewritePrompt.hpp"
#include "DorvikCore/RewriteReply.hpp"
#include "Platform/Text/UnicodeText.hpp"

namespace dorvik {

platform::Result<std::string, RewriteError> Rewriter::rewrite(std::string_view passage, std::string_view request) const {
  using Outcome = platform::Result<std::string, RewriteError>;
  namespace UT = platform::UnicodeText;

  const RewriteAvailability availability = model_->availability();
  // Availability is checked first, so a model that cannot run is reported with its reason and is
  // never asked to respond.
  if (availability != RewriteAvailability::available) return Outcome::failure(RewriteError::unavailable(availability));

  const std::string_view trimmed = UT::trimmedWhitespace(passage);
  if (UT::characterCount(trimmed, RewritePrompt::maximumInput + 1) > RewritePrompt::maximumInput) {
    return Outcome::failure(RewriteError::inputTooLong());
  }
  // The passage may not close its own delimiters and carry text the model would read as
  // the request.
  if (trimmed.find("<<<") != std::string_view::npos || trimmed.find(">>>") != std::string_view::npos) {
    return Outcome::failure(RewriteError::unsupportedText());
  }

  std::string reply;
  try {
    // The model gets the trimmed passage, while `clean` gets the untrimmed one so the surrounding
    // white space comes back.
    reply = model_->respond(std::string(RewritePrompt::instructions), RewritePrompt::prompt(trimmed, request));
  } catch (const RewriteError& error) {
    return Outcome::failure(error);
  } catch (...) {
    // Any other exception becomes `modelFailed`, which keeps `rewrite` from throwing.
    return Outcome::failure(RewriteError::modelFailed());
  }
  return RewriteReply::clean(reply, passage);
}

}  // namespace dorvik

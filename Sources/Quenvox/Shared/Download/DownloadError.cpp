/*
 * Builds each kind of DownloadError through a named factory that fills only the fields that kind
 * uses and leaves the rest at their defaults. localizedDescription then turns the kind and those
 * fields back into the text shown to people. describeError reduces any captured exception to a
 * description, and downloadFailed stores that description when the error is made.
 */
#include "Quenvox/Shared/Download/DownloadError.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace quenvox {

// Rethrowing recovers the exception's dynamic type. platform::Error is tried first, so its
// localized description is used. Any other standard exception gives what(), and anything else
// gives the fixed text. A null pointer gives "no error".
std::string describeError(const std::exception_ptr& error) {
  if (!error) return "no error";
  try {
    std::rethrow_exception(error);
  } catch (const platform::Error& failure) {
    return failure.localizedDescription();
  } catch (const std::exception& failure) {
    return failure.what();
  } catch (...) {
  }
  return "An unknown error occurred.";
}

DownloadError DownloadError::rateLimited(int statusCode, std::string message) {
  DownloadError error(Kind::rateLimited);
  error.statusCode_ = statusCode;
  error.text_ = std::move(message);
  return error;
}

DownloadError DownloadError::downloadFailed(std::string path, std::exception_ptr underlying) {
  DownloadError error(Kind::downloadFailed);
  error.path_ = std::move(path);
  // The description is read before the move below empties underlying, so localizedDescription
  // never has to rethrow.
  error.underlyingDescription_ = describeError(underlying);
  error.underlying_ = std::move(underlying);
  return error;
}

DownloadError DownloadError::modelNotFound(std::string path) {
  DownloadError error(Kind::modelNotFound);
  error.path_ = std::move(path);
  return error;
}

DownloadError DownloadError::htmlErrorResponse(std::string path, std::string snippet) {
  DownloadError error(Kind::htmlErrorResponse);
  error.path_ = std::move(path);
  error.text_ = std::move(snippet);
  return error;
}

DownloadError DownloadError::invalidArtifact(std::string path, std::string reason) {
  DownloadError error(Kind::invalidArtifact);
  error.path_ = std::move(path);
  error.text_ = std::move(reason);
  return error;
}

DownloadError DownloadError::stalled(std::string path, double window) {
  DownloadError error(Kind::stalled);
  error.path_ = std::move(path);
  error.window_ = window;
  return error;
}

DownloadError DownloadError::networkDisabled(std::string operation) {
  DownloadError error(Kind::networkDisabled);
  error.text_ = std::move(operation);
  return error;
}

DownloadError DownloadError::modelMissing(std::string repo, std::vector<std::string> missing) {
  DownloadError error(Kind::modelMissing);
  error.text_ = std::move(repo);
  error.missing_ = std::move(missing);
  return error;
}

DownloadError DownloadError::invalidResponse(std::string reason) {
  DownloadError error(Kind::invalidResponse);
  error.text_ = std::move(reason);
  return error;
}

std::string DownloadError::localizedDescription() const {
  switch (kind_) {
    case Kind::rateLimited: return "Hugging Face rate limit encountered: " + text_;
    case Kind::downloadFailed: return "Failed to download " + path_ + ": " + underlyingDescription_;
    case Kind::modelNotFound: return "Model file not found: " + path_;
    case Kind::htmlErrorResponse:
      return "HuggingFace returned HTML instead of JSON for " + path_ + " (rate limit or server issue): " + text_;
    case Kind::invalidArtifact:
      return "Downloaded artifact for " + path_ + " is invalid (" + text_ + "); refusing to cache it.";
    case Kind::stalled: {
      // Whole seconds, the fraction dropped; the window is a finite configured value.
      const double seconds = std::isfinite(window_) ? std::clamp(std::trunc(window_), -9.2e18, 9.2e18) : 0.0;
      // The clamp keeps the cast to a 64-bit integer in range. For example, a window of 120.9
      // shows as "120s", and a NaN or infinite window shows as "0s".
      return "Download of " + path_ + " stalled (no meaningful progress for " +
             std::to_string(static_cast<std::int64_t>(seconds)) + "s); cancelled for retry.";
    }
    case Kind::networkDisabled: return "Quenvox offline mode: " + text_ + " blocked";
    case Kind::modelMissing: {
      std::string list;
      // Names are joined with ", " and no separator comes before the first, so {"a", "b"} gives
      // "a, b". An empty list leaves nothing after the colon.
      for (std::size_t i = 0; i < missing_.size(); ++i) list += (i ? ", " : "") + missing_[i];
      return "Quenvox offline mode: required models missing for " + text_ + ": " + list;
    }
    case Kind::invalidResponse:
      // An empty reason breaks out to the generic text below, which also covers any kind value
      // outside the listed cases.
      if (!text_.empty()) return "Received an invalid response from Hugging Face (" + text_ + ").";
      break;
  }
  return "Received an invalid response from Hugging Face.";
}

}  // namespace quenvox

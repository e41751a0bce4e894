#pragma once

// The ways a download, or a load that may not download, fails; each with the text shown to
// people.

#include <exception>
#include <string>
#include <vector>

#include "Platform/Core/Error.hpp"

namespace quenvox {

class DownloadError : public platform::Error {
 public:
  enum class Kind {
    rateLimited,
    downloadFailed,
    modelNotFound,
    htmlErrorResponse,
    invalidArtifact,
    stalled,
    networkDisabled,
    modelMissing,
    invalidResponse
  };

  static DownloadError rateLimited(int statusCode, std::string message);
  // `underlying` is kept for classification; its description is taken now.
  static DownloadError downloadFailed(std::string path, std::exception_ptr underlying);
  static DownloadError modelNotFound(std::string path);
  static DownloadError htmlErrorResponse(std::string path, std::string snippet);
  static DownloadError invalidArtifact(std::string path, std::string reason);
  static DownloadError stalled(std::string path, double window);
  static DownloadError networkDisabled(std::string operation);
  static DownloadError modelMissing(std::string repo, std::vector<std::string> missing);
  // `reason`, when given, says what was wrong (a path refused, a body too large).
  static DownloadError invalidResponse(std::string reason = {});

  Kind kind() const { return kind_; }
  int statusCode() const { return statusCode_; }
  // The path of downloadFailed, modelNotFound, htmlErrorResponse, invalidArtifact and stalled.
  const std::string& path() const { return path_; }
  // The message of rateLimited, snippet of htmlErrorResponse, reason of invalidArtifact and
  // invalidResponse, operation of networkDisabled, repo of modelMissing.
  const std::string& text() const { return text_; }
  const std::exception_ptr& underlying() const { return underlying_; }
  double window() const { return window_; }
  const std::vector<std::string>& missing() const { return missing_; }

  std::string localizedDescription() const override;

 private:
  explicit DownloadError(Kind kind) : kind_(kind) {}

  Kind kind_;
  int statusCode_ = 0;
  std::string path_;
  std::string text_;
  std::exception_ptr underlying_;
  std::string underlyingDescription_;
  double window_ = 0;
  std::vector<std::string> missing_;
};

// The description of any failure: an Error's localized description, else what() of a
// standard exception, else a fixed text.
std::string describeError(const std::exception_ptr& error);

}  // namespace quenvox

#pragma once

// A failure identified by a domain and a code, optionally carrying the failure beneath it and
// the file it concerns: the common shape in which failures of different layers (URL loading,
// the file system, HTTP statuses) are classified without knowing their concrete types.

#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "Platform/Core/Error.hpp"

namespace platform {

namespace ErrorDomain {
inline constexpr std::string_view urlLoading = "URLLoading";
inline constexpr std::string_view fileSystem = "FileSystem";
inline constexpr std::string_view http = "HTTP";
}  // namespace ErrorDomain

// Codes of the file-system domain.
namespace FileSystemErrorCode {
inline constexpr long noSuchFile = 4;
inline constexpr long corruptFile = 259;
inline constexpr long inapplicableStringEncoding = 261;  // the text is not in the expected encoding
inline constexpr long userCancelled = 3072;
}  // namespace FileSystemErrorCode

class DomainError : public Error {
 public:
  DomainError(std::string domain, long code, std::string description = {}, std::exception_ptr underlying = nullptr,
              std::optional<std::filesystem::path> filePath = std::nullopt)
      : domain_(std::move(domain)),
        code_(code),
        description_(std::move(description)),
        underlying_(std::move(underlying)),
        filePath_(std::move(filePath)) {}

  const std::string& domain() const { return domain_; }
  long code() const { return code_; }
  const std::exception_ptr& underlying() const { return underlying_; }
  const std::optional<std::filesystem::path>& filePath() const { return filePath_; }

  // The description given, or "The operation couldn’t be completed. (<domain> error <code>.)".
  std::string localizedDescription() const override {
    if (!description_.empty()) return description_;
    return "The operation couldn\u2019t be completed. (" + domain_ + " error " + std::to_string(code_) + ".)";
  }

 private:
  std::string domain_;
  long code_;
  std::string description_;
  std::exception_ptr underlying_;
  std::optional<std::filesystem::path> filePath_;
};

}  // namespace platform

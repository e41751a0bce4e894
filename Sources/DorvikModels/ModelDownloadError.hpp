#pragma once

#include <string>

#include "Platform/Core/Error.hpp"

namespace dorvik {

// Why a model download or its installation failed; `message` is what the model library shows.
class ModelDownloadError : public platform::Error {
 public:
  enum class Kind {
    insecureURL,       // carries the refused address
    httpStatus,        // carries the status code and the file's catalogue path
    sizeMismatch,      // carries the file's catalogue path
    checksumMismatch,  // carries the file's catalogue path
    transport,         // carries a description of the network or file failure
  };

  static ModelDownloadError insecureURL(std::string address) {
    return ModelDownloadError(Kind::insecureURL, std::move(address));
  }
  static ModelDownloadError httpStatus(int code, std::string path) {
    return ModelDownloadError(Kind::httpStatus, std::move(path), code);
  }
  static ModelDownloadError sizeMismatch(std::string path) {
    return ModelDownloadError(Kind::sizeMismatch, std::move(path));
  }
  static ModelDownloadError checksumMismatch(std::string path) {
    return ModelDownloadError(Kind::checksumMismatch, std::move(path));
  }
  static ModelDownloadError transport(std::string description) {
    return ModelDownloadError(Kind::transport, std::move(description));
  }

  Kind kind() const { return kind_; }
  // The address of `insecureURL`, the description of `transport`, the file path of the others.
  const std::string& text() const { return text_; }
  // The status code of `httpStatus`; 0 for the other cases.
  int code() const { return code_; }

  std::string message() const;
  std::string localizedDescription() const override { return message(); }

  bool operator==(const ModelDownloadError& other) const {
    return kind_ == other.kind_ && text_ == other.text_ && code_ == other.code_;
  }

 private:
  ModelDownloadError(Kind kind, std::string text, int code = 0) : kind_(kind), text_(std::move(text)), code_(code) {}
  Kind kind_;
  std::string text_;
  int code_;
};

}  // namespace dorvik

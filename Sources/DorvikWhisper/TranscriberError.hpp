#pragma once

#include <cstdint>
#include <string>

#include "Platform/Core/Error.hpp"

namespace dorvik {

// Why the Whisper engine failed. Never shown to people: the controller reports its own
// failure status for both.
class TranscriberError : public platform::Error {
 public:
  enum class Kind {
    modelLoadFailed,  // whisper.cpp could not create a context; carries the model's file name
    inferenceFailed,  // a decode failed; carries the status whisper_full returned
  };

  static TranscriberError modelLoadFailed(std::string fileName) {
    return TranscriberError(Kind::modelLoadFailed, std::move(fileName), 0);
  }
  static TranscriberError inferenceFailed(std::int32_t status) {
    return TranscriberError(Kind::inferenceFailed, {}, status);
  }

  Kind kind() const { return kind_; }
  const std::string& fileName() const { return fileName_; }  // modelLoadFailed
  std::int32_t status() const { return status_; }            // inferenceFailed

  std::string localizedDescription() const override;
  bool operator==(const TranscriberError& other) const {
    return kind_ == other.kind_ && fileName_ == other.fileName_ && status_ == other.status_;
  }

 private:
  TranscriberError(Kind kind, std::string fileName, std::int32_t status)
      : kind_(kind), fileName_(std::move(fileName)), status_(status) {}
  Kind kind_;
  std::string fileName_;
  std::int32_t status_;
};

}  // namespace dorvik

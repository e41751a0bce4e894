/*
 * Defines the error the audio converter throws: one class carrying a kind plus the data that kind
 * needs. It is built only through named factories, because the constructor is private. Status,
 * underlying text and durations stay 0 or empty for kinds that do not set them. Equality compares
 * every field, so two errors of one kind with different payloads differ.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Platform/Core/Error.hpp"

namespace quenvox {

class AudioConverterError : public platform::Error {
 public:
  enum class Kind {
    conversionFailed,
    sampleBufferCopyFailed,
    failedToCreateConverter,
    failedToCreateBuffer,
    sampleBufferFormatMissing,
    failedToCreateSourceFormat,
    tooLongForMemory
  };

  // `underlying` is the description of the converter's own error, when it gave one.
  static AudioConverterError conversionFailed(std::optional<std::string> underlying) {
    return AudioConverterError(Kind::conversionFailed, std::move(underlying), 0);
  }
  static AudioConverterError sampleBufferCopyFailed(std::int32_t status) {
    // The status code is kept as given and printed in the description.
    return AudioConverterError(Kind::sampleBufferCopyFailed, std::nullopt, status);
  }
  static AudioConverterError failedToCreateConverter() { return AudioConverterError(Kind::failedToCreateConverter); }
  static AudioConverterError failedToCreateBuffer() { return AudioConverterError(Kind::failedToCreateBuffer); }
  static AudioConverterError sampleBufferFormatMissing() { return AudioConverterError(Kind::sampleBufferFormatMissing); }
  static AudioConverterError failedToCreateSourceFormat() { return AudioConverterError(Kind::failedToCreateSourceFormat); }
  // A file whose audio would pass the in-memory conversion's ceiling of `limitSeconds`:
  // `declaredSeconds` is what its header declares when that already does, none when the
  // audio itself passed the ceiling while it was read.
  static AudioConverterError tooLongForMemory(double limitSeconds, std::optional<double> declaredSeconds) {
    // Set field by field, because the private constructor takes no durations.
    AudioConverterError error(Kind::tooLongForMemory);
    error.limitSeconds_ = limitSeconds;
    error.declaredSeconds_ = declaredSeconds;
    return error;
  }

  Kind kind() const { return kind_; }
  const std::optional<std::string>& underlying() const { return underlying_; }
  std::int32_t status() const { return status_; }
  double limitSeconds() const { return limitSeconds_; }
  const std::optional<double>& declaredSeconds() const { return declaredSeconds_; }

  std::string errorDescription() const;
  std::string localizedDescription() const override { return errorDescription(); }
  // Equality compares every field, including the ones a kind leaves unset. Since the factories
  // leave those at 0 or empty, two errors from the same factory with the same arguments compare
  // equal.
  bool operator==(const AudioConverterError& other) const {
    return kind_ == other.kind_ && underlying_ == other.underlying_ && status_ == other.status_ &&
           limitSeconds_ == other.limitSeconds_ && declaredSeconds_ == other.declaredSeconds_;
  }

 private:
  // Private, so only the factories create errors, and each kind is paired with the fields it
  // fills.
  explicit AudioConverterError(Kind kind, std::optional<std::string> underlying = std::nullopt, std::int32_t status = 0)
      : kind_(kind), underlying_(std::move(underlying)), status_(status) {}
  Kind kind_;
  std::optional<std::string> underlying_;
  std::int32_t status_;
  // Only tooLongForMemory sets these two; other kinds keep 0 and empty.
  double limitSeconds_ = 0;
  std::optional<double> declaredSeconds_;
};

}  // namespace quenvox

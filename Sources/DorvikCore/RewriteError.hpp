#pragma once

#include <string>

#include "DorvikCore/RewriteAvailability.hpp"
#include "Platform/Core/Error.hpp"

namespace dorvik {

// Why a rewrite failed. Thrown by the rewrite back ends; `FailureReason::rewriteFailed`
// carries it to the status item.
class RewriteError : public platform::Error {
 public:
  enum class Kind {
    unavailable,  // carries the availability that stopped it
    inputTooLong,
    unsupportedText,
    refused,
    emptyReply,
    replyTooLong,
    modelFailed,
    modelFileChanged,
  };

  static RewriteError unavailable(RewriteAvailability availability) {
    return RewriteError(Kind::unavailable, availability);
  }
  static RewriteError inputTooLong() { return RewriteError(Kind::inputTooLong); }
  static RewriteError unsupportedText() { return RewriteError(Kind::unsupportedText); }
  static RewriteError refused() { return RewriteError(Kind::refused); }
  static RewriteError emptyReply() { return RewriteError(Kind::emptyReply); }
  static RewriteError replyTooLong() { return RewriteError(Kind::replyTooLong); }
  static RewriteError modelFailed() { return RewriteError(Kind::modelFailed); }
  static RewriteError modelFileChanged() { return RewriteError(Kind::modelFileChanged); }

  Kind kind() const { return kind_; }
  // The availability of `unavailable`; `available` for the other cases, where it has no meaning.
  RewriteAvailability availability() const { return availability_; }

  // The single-line message shown in the status item.
  std::string message() const;
  std::string localizedDescription() const override { return message(); }

  bool operator==(const RewriteError& other) const {
    return kind_ == other.kind_ && availability_ == other.availability_;
  }

 private:
  explicit RewriteError(Kind kind, RewriteAvailability availability = RewriteAvailability::available)
      : kind_(kind), availability_(availability) {}
  Kind kind_;
  RewriteAvailability availability_;
};

}  // namespace dorvik

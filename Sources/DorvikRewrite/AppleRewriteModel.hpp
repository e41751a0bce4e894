#pragma once

#include <exception>
#include <memory>
#include <string>

#include "DorvikCore/RewriteError.hpp"
#include "DorvikCore/RewriteModel.hpp"
#include "Platform/LanguageModel/LanguageModel.hpp"

namespace dorvik {

// The rewrite model over the platform's on-device language model. Keeps no state between
// calls: every request opens its own session, so no earlier exchange colours the reply, and
// calls may run at once.
class AppleRewriteModel final : public RewriteModel {
 public:
  static constexpr int maximumResponseTokens = 1000;

  // `model` is the system's own unless a test gives another.
  explicit AppleRewriteModel(std::shared_ptr<platform::LanguageModel> model = nullptr);

  // The platform's availability in the application's terms; an unavailable reason it does
  // not name is `unavailable`.
  RewriteAvailability availability() override;
  // The reply, unchanged, sampled greedily. Every failure is thrown as the RewriteError that
  // map() gives for it.
  std::string respond(const std::string& instructions, const std::string& prompt) override;

  // The RewriteError a failure of the platform model stands for: a context overflow is
  // `inputTooLong`, a guardrail violation or a refusal is `refused`, anything else
  // `modelFailed`.
  static RewriteError map(std::exception_ptr error);

 private:
  std::shared_ptr<platform::LanguageModel> model_;
};

}  // namespace dorvik

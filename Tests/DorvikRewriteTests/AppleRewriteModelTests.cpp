/*
 * Checks AppleRewriteModel, the rewrite model that hands requests to the platform's language model
 * and turns the platform's availability and failures into RewriteAvailability and RewriteError.
 * Built with no arguments, it uses the system's own model, which reports this device as not
 * eligible. Built over an InMemoryLanguageModel, the tests can set availability, script replies or
 * failures, and read back the requests, sessions and options it used. Rewriter, which calls it, is
 * run too, to show that it asks for availability first and cleans the replies.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "DorvikCore/Rewriter.hpp"
#include "DorvikRewrite/AppleRewriteModel.hpp"
#include "Platform/LanguageModel/InMemoryLanguageModel.hpp"
#include "Platform/LanguageModel/LanguageModelErrors.hpp"
#include "Support/ExpectError.hpp"

using namespace dorvik;
using platform::GenerationOptions;
using platform::InMemoryLanguageModel;
using platform::LanguageModelAvailability;
using platform::LanguageModelUnavailableReason;

namespace {

TEST(AppleRewriteModel, ThisSystemIsNotEligible) {
  AppleRewriteModel model;
  EXPECT_EQ(model.availability(), RewriteAvailability::deviceNotEligible);
  // Asking anyway fails with modelFailed, not with an unavailability error.
  EXPECT_EQ(testsupport::expectError<RewriteError>([&] { model.respond("I", "P"); }), RewriteError::modelFailed());
  // The rewriter asks first and reports the reason.
  EXPECT_EQ(Rewriter(std::make_shared<AppleRewriteModel>()).rewrite("text", "shorter").error(),
            RewriteError::unavailable(RewriteAvailability::deviceNotEligible));
}

TEST(AppleRewriteModel, AvailabilityInTheApplicationsTerms) {
  using Reason = LanguageModelUnavailableReason;
  const struct {
    LanguageModelAvailability platform;
    RewriteAvailability expected;
  } cases[] = {
      {LanguageModelAvailability::available(), RewriteAvailability::available},
      {LanguageModelAvailability::unavailable(Reason::deviceNotEligible), RewriteAvailability::deviceNotEligible},
      {LanguageModelAvailability::unavailable(Reason::appleIntelligenceNotEnabled),
       RewriteAvailability::appleIntelligenceNotEnabled},
      {LanguageModelAvailability::unavailable(Reason::modelNotReady), RewriteAvailability::modelNotReady},
      {LanguageModelAvailability::unavailable(Reason::other), RewriteAvailability::unavailable},
  };
  // One platform model serves every case, and availability is read again on each call, so each
  // setAvailability shows at once.
  auto platformModel = std::make_shared<InMemoryLanguageModel>();
  AppleRewriteModel model(platformModel);
  for (const auto& c : cases) {
    platformModel->setAvailability(c.platform);
    EXPECT_EQ(model.availability(), c.expected);
  }
}

TEST(AppleRewriteModel, EachRequestHasItsOwnGreedySession) {
  auto platformModel = std::make_shared<InMemoryLanguageModel>();
  // The reply wraps the prompt in spaces, quotes and a newline, so any trimming by the adapter
  // would show.
  platformModel->setResponder([](const InMemoryLanguageModel::Request& r) { return "  \"" + r.prompt + "\"\n"; });
  AppleRewriteModel model(platformModel);
  EXPECT_EQ(model.respond("Be brief.", "one"), "  \"one\"\n") << "the reply comes back unchanged";
  model.respond("Be formal.", "two");

  const auto requests = platformModel->requests();
  ASSERT_EQ(requests.size(), 2u);
  // Each respond call opens its own session, numbered 1 and 2 here, carrying that call's
  // instructions, so nothing of one request reaches the next.
  EXPECT_EQ(platformModel->sessionsMade(), 2);
  EXPECT_EQ(requests[0].session, 1);
  EXPECT_EQ(requests[0].instructions, "Be brief.");
  EXPECT_EQ(requests[1].session, 2);
  EXPECT_EQ(requests[1].instructions, "Be formal.");
  // The options expected on every request: greedy sampling, at most 1000 tokens, and no
  // temperature, which greedy sampling does not use.
  GenerationOptions greedy;
  greedy.sampling = GenerationOptions::Sampling::greedy;
  greedy.maximumResponseTokens = 1000;
  EXPECT_EQ(requests[0].options, greedy);
  EXPECT_FALSE(requests[0].options.temperature);

  // Through the rewriter, with its cleaning.
  EXPECT_EQ(Rewriter(std::make_shared<AppleRewriteModel>(platformModel)).rewrite(" text ", "x").value(),
            " Request: x\nPassage:\n\ntext ");
}

TEST(AppleRewriteModel, FailuresMapToRewriteErrors) {
  using G = platform::LanguageModelGenerationError;
  using M = platform::LanguageModelError;
  // Context overflows of either error type become inputTooLong, and guardrail violations and
  // refusals become refused. Everything else becomes modelFailed, including a foreign exception
  // and a RewriteError thrown from inside.
  const struct {
    std::exception_ptr failure;
    RewriteError expected;
  } cases[] = {
      {std::make_exception_ptr(G(G::Kind::exceededContextWindowSize)), RewriteError::inputTooLong()},
      {std::make_exception_ptr(M(M::Kind::contextSizeExceeded)), RewriteError::inputTooLong()},
      {std::make_exception_ptr(G(G::Kind::guardrailViolation)), RewriteError::refused()},
      {std::make_exception_ptr(G(G::Kind::refusal)), RewriteError::refused()},
      {std::make_exception_ptr(M(M::Kind::guardrailViolation)), RewriteError::refused()},
      {std::make_exception_ptr(M(M::Kind::refusal)), RewriteError::refused()},
      {std::make_exception_ptr(G(G::Kind::modelUnavailable)), RewriteError::modelFailed()},
      {std::make_exception_ptr(G(G::Kind::other)), RewriteError::modelFailed()},
      {std::make_exception_ptr(M(M::Kind::other)), RewriteError::modelFailed()},
      {std::make_exception_ptr(std::runtime_error("lost connection")), RewriteError::modelFailed()},
      {std::make_exception_ptr(RewriteError::emptyReply()), RewriteError::modelFailed()},
  };
  auto platformModel = std::make_shared<InMemoryLanguageModel>();
  AppleRewriteModel model(platformModel);
  for (const auto& c : cases) {
    // map takes the captured exception directly.
    EXPECT_EQ(AppleRewriteModel::map(c.failure), c.expected) << c.expected.message();
    // The responder rethrows the same failure, so respond must produce the same error through the
    // real call path.
    platformModel->setResponder([&](const InMemoryLanguageModel::Request&) -> std::string { std::rethrow_exception(c.failure); });
    EXPECT_EQ(testsupport::expectError<RewriteError>([&] { model.respond("I", "P"); }), c.expected);
  }
}

}  // namespace

/*
 * Tests RewriteBackendResolver::resolve. It picks a rewriting setup from a backend preference, an
 * optional preferred local model id, the platform model's availability, the installed local model
 * ids and the memory in bytes. The setup holds an optional backend, an availability and an
 * optional model id to suggest. The helpers build the three local outcomes: a ready local model, a
 * download suggestion and a refusal for too little memory.
 */
#include <gtest/gtest.h>

#include "DorvikCore/RewriteBackendResolver.hpp"

using namespace dorvik;

namespace {

using Availability = RewriteAvailability;
using P = RewriteBackendPreference;

// Cases are written as multiples of this, with -1 landing one byte under a boundary.
constexpr std::uint64_t GiB = 1ull << 30;
const std::string gemma = "gemma-4-e2b-it";
const std::string qwen = "qwen3.5-2b";

RewriteSetup local(const std::string& id) { return {RewriteBackend::local(id), Availability::available, std::nullopt}; }
RewriteSetup suggest(const std::string& id) { return {std::nullopt, Availability::modelNotDownloaded, id}; }
const RewriteSetup tooLittleMemory{std::nullopt, Availability::notEnoughMemory, std::nullopt};

// The cases show qwen needs 8 GiB and gemma 16 GiB. When both fit and are installed, gemma wins
// whatever the list order, unless qwen is preferred. A preference counts only when that model is
// installed and fits. With nothing suitable installed, gemma is suggested when it fits, otherwise
// qwen. Each case runs under both automatic and local preference and three unusable platform
// states, so none of these changes the result.
TEST(RewriteBackendResolver, LocalModelsByMemoryInstallationAndPreference) {
  const struct {
    std::uint64_t memory;
    std::vector<std::string> installed;
    std::optional<std::string> preferred;
    RewriteSetup expected;
  } cases[] = {
      {8 * GiB - 1, {gemma, qwen}, std::nullopt, tooLittleMemory},
      {4 * GiB, {}, std::nullopt, tooLittleMemory},
      {8 * GiB, {qwen}, std::nullopt, local(qwen)},
      {16 * GiB - 1, {gemma, qwen}, gemma, local(qwen)},  // the preferred one does not fit
      {16 * GiB - 1, {gemma}, std::nullopt, suggest(qwen)},
      {12 * GiB, {}, std::nullopt, suggest(qwen)},
      {16 * GiB, {gemma, qwen}, std::nullopt, local(gemma)},
      {16 * GiB, {qwen, gemma}, qwen, local(qwen)},
      {32 * GiB, {qwen}, gemma, local(qwen)},  // a preferred model that is not installed is ignored
      {16 * GiB, {gemma}, std::nullopt, local(gemma)},
      {16 * GiB, {}, qwen, suggest(gemma)},
      {64 * GiB, {gemma, qwen}, "no-such-model", local(gemma)},
      {64 * GiB, {"no-such-model"}, std::nullopt, suggest(gemma)},
  };
  for (const auto& c : cases) {
    for (auto apple : {Availability::unavailable, Availability::deviceNotEligible, Availability::appleIntelligenceNotEnabled}) {
      for (auto preference : {P::automatic, P::local}) {
        EXPECT_EQ(RewriteBackendResolver::resolve(preference, c.preferred, apple, c.installed, c.memory), c.expected)
            << "memory " << c.memory << " installed " << c.installed.size() << " preferred " << c.preferred.value_or("-");
      }
    }
  }
}

TEST(RewriteBackendResolver, PlatformModel) {
  const std::vector<std::string> both = {gemma, qwen};
  const RewriteSetup apple{RewriteBackend::apple(), Availability::available, std::nullopt};
  // Automatic takes the platform model when it can run.
  EXPECT_EQ(RewriteBackendResolver::resolve(P::automatic, qwen, Availability::available, both, 64 * GiB), apple);
  // Zero memory and no installed models still give the platform setup, so memory and installed
  // models never block the platform path.
  EXPECT_EQ(RewriteBackendResolver::resolve(P::apple, std::nullopt, Availability::available, {}, 0), apple);
  // Platform only: its reason is reported whatever is installed.
  for (auto reason : {Availability::deviceNotEligible, Availability::appleIntelligenceNotEnabled, Availability::modelNotReady, Availability::unavailable}) {
    EXPECT_EQ(RewriteBackendResolver::resolve(P::apple, qwen, reason, both, 64 * GiB),
              (RewriteSetup{std::nullopt, reason, std::nullopt}));
  }
  // Local only never takes the platform model.
  EXPECT_EQ(RewriteBackendResolver::resolve(P::local, std::nullopt, Availability::available, {}, 64 * GiB), suggest(gemma));
}

}  // namespace

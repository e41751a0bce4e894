#pragma once

// The platform's on-device language model: whether it can run, and sessions that answer a
// prompt under fixed instructions.

#include <memory>
#include <optional>
#include <string>

namespace platform {

// Why the model cannot run.
enum class LanguageModelUnavailableReason {
  deviceNotEligible,            // the machine cannot run it
  appleIntelligenceNotEnabled,  // the user has switched it off
  modelNotReady,                // it is still being downloaded or prepared
  other,                        // any reason this layer does not name
};

class LanguageModelAvailability {
 public:
  static LanguageModelAvailability available() { return LanguageModelAvailability(std::nullopt); }
  static LanguageModelAvailability unavailable(LanguageModelUnavailableReason reason) {
    return LanguageModelAvailability(reason);
  }

  bool isAvailable() const { return !reason_; }
  // Why it is unavailable; nothing when it is available.
  std::optional<LanguageModelUnavailableReason> reason() const { return reason_; }

  bool operator==(const LanguageModelAvailability&) const = default;

 private:
  explicit LanguageModelAvailability(std::optional<LanguageModelUnavailableReason> reason) : reason_(reason) {}
  std::optional<LanguageModelUnavailableReason> reason_;
};

// How a response is sampled and how long it may be. Unset fields keep the model's defaults.
struct GenerationOptions {
  enum class Sampling { modelDefault, greedy };

  Sampling sampling = Sampling::modelDefault;
  std::optional<double> temperature;
  std::optional<int> maximumResponseTokens;

  bool operator==(const GenerationOptions&) const = default;
};

// One conversation with the model under the instructions it was opened with.
class LanguageModelSession {
 public:
  virtual ~LanguageModelSession() = default;

  // The text of the model's response. Throws LanguageModelGenerationError or
  // LanguageModelError, or another error of the system.
  virtual std::string respond(const std::string& prompt, const GenerationOptions& options) = 0;
};

class LanguageModel {
 public:
  virtual ~LanguageModel() = default;

  virtual LanguageModelAvailability availability() const = 0;
  // A new session without tools. Sessions are independent: none sees another's exchanges.
  virtual std::unique_ptr<LanguageModelSession> makeSession(const std::string& instructions) = 0;
};

}  // namespace platform

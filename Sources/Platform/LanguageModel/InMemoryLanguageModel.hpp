#pragma once

#include <functional>
#include <mutex>
#include <vector>

#include "Platform/LanguageModel/LanguageModel.hpp"

namespace platform {

// A language model set up by hand, for tests: its availability is given and a responder
// answers each prompt. Every request is kept for inspection. Safe to call from several threads;
// its sessions must not outlive it.
class InMemoryLanguageModel final : public LanguageModel {
 public:
  struct Request {
    int session = 0;  // which session asked: 1 for the first one made, and so on
    std::string instructions;
    std::string prompt;
    GenerationOptions options;
  };
  // The response to a request; may throw to make it fail.
  using Responder = std::function<std::string(const Request&)>;

  // Available, answering every prompt with itself.
  InMemoryLanguageModel();

  LanguageModelAvailability availability() const override;
  std::unique_ptr<LanguageModelSession> makeSession(const std::string& instructions) override;

  void setAvailability(LanguageModelAvailability availability);
  void setResponder(Responder responder);

  std::vector<Request> requests() const;
  int sessionsMade() const;

 private:
  class Session;
  std::string respond(Request request);

  mutable std::mutex mutex_;
  LanguageModelAvailability availability_ = LanguageModelAvailability::available();
  Responder responder_;
  std::vector<Request> requests_;
  int sessions_ = 0;
};

}  // namespace platform

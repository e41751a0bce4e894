/*
 * Backs the test model: every request is recorded under one mutex and answered by the current
 * responder. Sessions hold only a reference to the model, their number and their instructions, and
 * pass each prompt back to the model.
 */
#include "Platform/LanguageModel/InMemoryLanguageModel.hpp"

namespace platform {

class InMemoryLanguageModel::Session final : public LanguageModelSession {
 public:
  // number is the count makeSession assigned when it made this session.
  Session(InMemoryLanguageModel& model, int number, std::string instructions)
      : model_(model), number_(number), instructions_(std::move(instructions)) {}

  std::string respond(const std::string& prompt, const GenerationOptions& options) override {
    // Tags every prompt with this session's number and instructions, so recorded requests show
    // which session asked.
    return model_.respond(Request{number_, instructions_, prompt, options});
  }

 private:
  InMemoryLanguageModel& model_;
  int number_;
  std::string instructions_;
};

InMemoryLanguageModel::InMemoryLanguageModel() : responder_([](const Request& request) { return request.prompt; }) {}

LanguageModelAvailability InMemoryLanguageModel::availability() const {
  std::lock_guard guard(mutex_);
  return availability_;
}

std::unique_ptr<LanguageModelSession> InMemoryLanguageModel::makeSession(const std::string& instructions) {
  std::lock_guard guard(mutex_);
  // The count is incremented before it is used, so the first session is number 1 and sessionsMade
  // equals the number of sessions made.
  return std::make_unique<Session>(*this, ++sessions_, instructions);
}

std::string InMemoryLanguageModel::respond(Request request) {
  // The responder is copied under the lock and called outside it. A responder that calls back into
  // the model, such as requests(), therefore does not block. A setResponder during a call affects
  // only later requests. The request is recorded even when the responder throws.
  Responder responder;
  {
    std::lock_guard guard(mutex_);
    requests_.push_back(request);
    responder = responder_;
  }
  return responder(request);
}

void InMemoryLanguageModel::setAvailability(LanguageModelAvailability availability) {
  std::lock_guard guard(mutex_);
  availability_ = availability;
}

void InMemoryLanguageModel::setResponder(Responder responder) {
  std::lock_guard guard(mutex_);
  responder_ = std::move(responder);
}

std::vector<InMemoryLanguageModel::Request> InMemoryLanguageModel::requests() const {
  std::lock_guard guard(mutex_);
  return requests_;
}

int InMemoryLanguageModel::sessionsMade() const {
  std::lock_guard guard(mutex_);
  return sessions_;
}

}  // namespace platform

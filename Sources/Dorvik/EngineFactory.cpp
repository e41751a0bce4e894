#include "Dorvik/EngineFactory.hpp"

#include "DorvikLlama/LlamaTextGenerator.hpp"
#include "DorvikWhisper/WhisperTranscriber.hpp"
#include "Platform/Core/Error.hpp"

namespace dorvik {

namespace {

class ParakeetUnavailable final : public platform::Error {
 public:
  std::string localizedDescription() const override { return "This build has no Parakeet engine."; }
};

// The llama generator with the controls the controller uses.
class LlamaLocalGenerator final : public LocalTextGenerator {
 public:
  explicit LlamaLocalGenerator(std::filesystem::path file) : generator_(std::move(file)) {}

  void load() override { generator_.load(); }
  std::string generate(const std::vector<PromptSegment>& prompt, int maximumTokens) override {
    return generator_.generate(prompt, maximumTokens);
  }
  void unload() noexcept override { generator_.unload(); }
  void requestStop() override { generator_.requestStop(); }
  bool isResident() const override { return generator_.isResident(); }

 private:
  LlamaTextGenerator generator_;
};

}  // namespace

std::shared_ptr<SpeechEngine> StandardEngineFactory::whisper(const std::filesystem::path& file,
                                                             const std::string& language) {
  return std::make_shared<WhisperTranscriber>(file, language);
}

std::shared_ptr<SpeechEngine> StandardEngineFactory::parakeet(const std::string&, const std::filesystem::path&,
                                                              const std::optional<std::string>&) {
  throw ParakeetUnavailable();
}

std::shared_ptr<LocalTextGenerator> StandardEngineFactory::localGenerator(const std::filesystem::path& file) {
  return std::make_shared<LlamaLocalGenerator>(file);
}

}  // namespace dorvik

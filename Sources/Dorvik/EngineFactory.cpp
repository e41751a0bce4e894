/*
 * Supplies the engines that the dictation controller runs: Whisper and Parakeet transcribers built
 * from their model files, and a llama generator wrapped so that it offers the stop and residency
 * controls the controller needs. Each factory call makes a new engine and hands it back shared.
 */
#include "Dorvik/EngineFactory.hpp"

#include "DorvikLlama/LlamaTextGenerator.hpp"
#include "DorvikParakeet/ParakeetTranscriber.hpp"
#include "DorvikWhisper/WhisperTranscriber.hpp"

namespace dorvik {

namespace {

// The llama generator with the controls the controller uses.
class LlamaLocalGenerator final : public LocalTextGenerator {
 public:
  explicit LlamaLocalGenerator(std::filesystem::path file) : generator_(std::move(file)) {}

  // Every control forwards unchanged to the wrapped llama generator, so stopping and residency
  // behave as that runtime's own do.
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

std::shared_ptr<SpeechEngine> StandardEngineFactory::parakeet(const std::string& modelID,
                                                              const std::filesystem::path& folder,
                                                              const std::optional<std::string>& language) {
  // Parakeet's own factory function builds this engine, from a catalogue identifier and a folder
  // rather than a single file.
  return ParakeetTranscriber::load(modelID, folder, language);
}

std::shared_ptr<LocalTextGenerator> StandardEngineFactory::localGenerator(const std::filesystem::path& file) {
  return std::make_shared<LlamaLocalGenerator>(file);
}

}  // namespace dorvik

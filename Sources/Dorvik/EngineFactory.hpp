#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "DorvikCore/SpeechEngine.hpp"
#include "DorvikCore/TextGenerator.hpp"

namespace dorvik {

// The text generator of a local rewrite model as the dictation controller holds it: besides
// generating, it can be told to stop early (a load or generation under way ends, and so does
// a load asked for before the next generation starts), and it tells whether its model is in
// memory. Neither of the two waits for a load or generation.
class LocalTextGenerator : public TextGenerator {
 public:
  virtual void requestStop() = 0;
  virtual bool isResident() const = 0;
};

// Makes the engines that run model files: the one seam between the dictation controller and
// the speech and rewrite runtimes. The speech engines load their model when made, which may
// take seconds, so they are made away from the main thread; a local generator loads nothing
// until it is first used.
class EngineFactory {
 public:
  virtual ~EngineFactory() = default;

  // A Whisper model file, run with a Whisper language code ("en"). Throws when it cannot load.
  virtual std::shared_ptr<SpeechEngine> whisper(const std::filesystem::path& file, const std::string& language) = 0;
  // A Parakeet model by its catalogue identifier, from the folder holding its files, for the
  // language code in use. Throws when it cannot load.
  virtual std::shared_ptr<SpeechEngine> parakeet(const std::string& modelID, const std::filesystem::path& folder,
                                                 const std::optional<std::string>& language) = 0;
  // A generator for a local GGUF rewrite model file.
  virtual std::shared_ptr<LocalTextGenerator> localGenerator(const std::filesystem::path& file) = 0;
};

// The engines of this build: the Whisper and Parakeet engines and the llama generator.
class StandardEngineFactory final : public EngineFactory {
 public:
  std::shared_ptr<SpeechEngine> whisper(const std::filesystem::path& file, const std::string& language) override;
  std::shared_ptr<SpeechEngine> parakeet(const std::string& modelID, const std::filesystem::path& folder,
                                         const std::optional<std::string>& language) override;
  std::shared_ptr<LocalTextGenerator> localGenerator(const std::filesystem::path& file) override;
};

}  // namespace dorvik

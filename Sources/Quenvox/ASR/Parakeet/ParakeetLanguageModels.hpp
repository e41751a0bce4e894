#pragma once

// A loader for Parakeet-style transducer model sets that are not among the built-in versions:
// a preprocessor, an encoder (optionally in int8 and full precision), a decoder, an optional
// joint and a vocabulary in one hub repository. What differs between sets comes from a
// configuration type with eleven static members:
//
//   struct MySet {
//     static constexpr std::int64_t blankId = 1024;
//     static constexpr Repo repo = Repo::parakeetJa;
//     static constexpr std::string_view displayName = "Parakeet JA";
//     static constexpr std::string_view loggerCategory = "ParakeetJA";
//     static constexpr std::string_view preprocessorFileName = "Preprocessor.mlmodelc";
//     static constexpr std::string_view encoderFileName = "Encoder.mlmodelc";
//     static constexpr std::string_view decoderFileName = "Decoderv2.mlmodelc";
//     static constexpr std::string_view vocabularyFileName = "vocab.json";
//     static constexpr std::optional<std::string_view> jointFileName = "Jointerv2.mlmodelc";
//     static constexpr bool hasInt8Encoder = false;
//     static constexpr std::optional<std::string_view> fp32EncoderFileName = std::nullopt;
//   };
//   auto models = ParakeetLanguageModels<MySet>::downloadAndLoad();
//
// Downloads and loads go through the model hub, so offline mode, the cache and the one
// purge-and-download recovery behave as for every family. The folder handed to load,
// download and modelsExist is the repository folder itself: the hub works in its parent plus
// the repository's cache folder name, while the vocabulary and the existence checks use the
// folder given.

#include <concepts>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/NeuralRuntime/MLModel.hpp"
#include "Platform/NeuralRuntime/MLModelConfiguration.hpp"
#include "Quenvox/ASR/Shared/TokenVocabulary.hpp"
#include "Quenvox/Repo.hpp"
#include "Quenvox/Shared/AppLogger.hpp"
#include "Quenvox/Shared/Download/DownloadProgress.hpp"

namespace quenvox {

template <class C>
concept ParakeetLanguageModelConfig = requires {
  { C::blankId } -> std::convertible_to<std::int64_t>;
  { C::repo } -> std::convertible_to<Repo>;
  { C::displayName } -> std::convertible_to<std::string_view>;
  { C::loggerCategory } -> std::convertible_to<std::string_view>;
  { C::preprocessorFileName } -> std::convertible_to<std::string_view>;
  { C::encoderFileName } -> std::convertible_to<std::string_view>;
  { C::decoderFileName } -> std::convertible_to<std::string_view>;
  { C::vocabularyFileName } -> std::convertible_to<std::string_view>;
  { C::jointFileName } -> std::convertible_to<std::optional<std::string_view>>;
  { C::hasInt8Encoder } -> std::convertible_to<bool>;
  { C::fp32EncoderFileName } -> std::convertible_to<std::optional<std::string_view>>;
};

// The eleven properties of a configuration type, at run time: what the loader works from.
struct ParakeetLanguageModelDescription {
  std::int64_t blankId = 0;
  Repo repo = Repo::parakeetV3;
  std::string displayName;
  std::string loggerCategory;
  std::string preprocessorFileName;
  std::string encoderFileName;
  std::string decoderFileName;
  std::string vocabularyFileName;
  std::optional<std::string> jointFileName;
  bool hasInt8Encoder = false;
  std::optional<std::string> fp32EncoderFileName;

  template <ParakeetLanguageModelConfig C>
  static ParakeetLanguageModelDescription of() {
    const auto optionalText = [](std::optional<std::string_view> name) {
      return name ? std::optional<std::string>(std::string(*name)) : std::nullopt;
    };
    return {C::blankId,
            C::repo,
            std::string(C::displayName),
            std::string(C::loggerCategory),
            std::string(C::preprocessorFileName),
            std::string(C::encoderFileName),
            std::string(C::decoderFileName),
            std::string(C::vocabularyFileName),
            optionalText(C::jointFileName),
            C::hasInt8Encoder,
            optionalText(C::fp32EncoderFileName)};
  }
};

// A loaded model set.
struct ParakeetLanguageModelSet {
  std::shared_ptr<platform::MLModel> preprocessor;
  std::shared_ptr<platform::MLModel> encoder;
  std::shared_ptr<platform::MLModel> decoder;
  std::shared_ptr<platform::MLModel> joint;  // null when the set has no joint
  platform::MLModelConfiguration configuration;
  TokenVocabulary vocabulary;
  std::int64_t blankId = 0;
};

// The loader's work for any description; ParakeetLanguageModels<C> is the typed front.
namespace ParakeetLanguageModelLoader {
// Throws the hub's errors unchanged, AsrModelsError::loadingFailed for a model the hub did not
// return or a vocabulary in neither form, AsrModelsError::modelNotFound for no vocabulary
// file, and the read error of an unreadable one.
ParakeetLanguageModelSet load(const ParakeetLanguageModelDescription& set, const std::filesystem::path& folder,
                              bool useInt8Encoder, const std::optional<platform::MLModelConfiguration>& configuration,
                              const DownloadProgressHandler& progressHandler);
std::filesystem::path download(const ParakeetLanguageModelDescription& set,
                               const std::optional<std::filesystem::path>& folder, bool useInt8Encoder,
                               bool downloadBothEncoders, bool force, const DownloadProgressHandler& progressHandler);
bool modelsExist(const ParakeetLanguageModelDescription& set, const std::filesystem::path& folder);
// A JSON array of pieces (position = id) or an object of decimal ids to pieces.
TokenVocabulary loadVocabulary(const ParakeetLanguageModelDescription& set, const std::filesystem::path& folder);
std::filesystem::path defaultCacheDirectory(const ParakeetLanguageModelDescription& set);
// CPU and Neural Engine, low-precision accumulation on the GPU allowed.
platform::MLModelConfiguration defaultConfiguration();
}  // namespace ParakeetLanguageModelLoader

template <ParakeetLanguageModelConfig C>
struct ParakeetLanguageModels : ParakeetLanguageModelSet {
  static const ParakeetLanguageModelDescription& description() {
    static const auto set = ParakeetLanguageModelDescription::of<C>();
    return set;
  }
  static AppLogger logger() { return AppLogger(std::string(C::loggerCategory)); }

  static ParakeetLanguageModels load(const std::filesystem::path& folder, bool useInt8Encoder = true,
                                     const std::optional<platform::MLModelConfiguration>& configuration = std::nullopt,
                                     const DownloadProgressHandler& progressHandler = nullptr) {
    return {ParakeetLanguageModelLoader::load(description(), folder, useInt8Encoder, configuration, progressHandler)};
  }
  // The folder that holds the model files (the given one, or the default cache folder).
  static std::filesystem::path download(const std::optional<std::filesystem::path>& folder = std::nullopt,
                                        bool useInt8Encoder = true, bool downloadBothEncoders = false,
                                        bool force = false, const DownloadProgressHandler& progressHandler = nullptr) {
    return ParakeetLanguageModelLoader::download(description(), folder, useInt8Encoder, downloadBothEncoders, force,
                                                 progressHandler);
  }
  static ParakeetLanguageModels downloadAndLoad(
      const std::optional<std::filesystem::path>& folder = std::nullopt, bool useInt8Encoder = true,
      const std::optional<platform::MLModelConfiguration>& configuration = std::nullopt,
      const DownloadProgressHandler& progressHandler = nullptr) {
    const auto target = download(folder, useInt8Encoder, false, false, progressHandler);
    return load(target, useInt8Encoder, configuration, progressHandler);
  }
  static bool modelsExist(const std::filesystem::path& folder) {
    return ParakeetLanguageModelLoader::modelsExist(description(), folder);
  }
  static std::filesystem::path defaultCacheDirectory() {
    return ParakeetLanguageModelLoader::defaultCacheDirectory(description());
  }
  static platform::MLModelConfiguration defaultConfiguration() {
    return ParakeetLanguageModelLoader::defaultConfiguration();
  }
};

}  // namespace quenvox

/*
 * Loads and holds the LuxTTS CoreML models of one variant behind lock_. loadIfNeeded() locates the
 * files through the downloader, then loads the encoder, decoder and tokenizer one after another,
 * publishing each as soon as it is ready. The getters hand out shared pointers under the lock and
 * throw notInitialized for anything not yet there. vocoder() adds models lazily into a map keyed
 * by bucket. Every model load runs outside the lock.
 */
#include "Quenvox/TTS/LuxTts/LuxTtsModelStore.hpp"

#include <chrono>
#include <cstdio>

#include "Quenvox/ModelNames.hpp"
#include "Quenvox/Shared/SystemInfoReporter.hpp"
#include "Quenvox/TTS/LuxTts/LuxTtsError.hpp"
#include "Quenvox/TTS/LuxTts/LuxTtsResourceDownloader.hpp"

namespace quenvox {

namespace fs = std::filesystem;
using platform::MLComputeUnits;

LuxTtsModelStore::LuxTtsModelStore(std::optional<fs::path> directory, std::string variant,
                                   std::optional<MLComputeUnits> computeUnitsOverride)
    : logger_("LuxTtsModelStore"),
      directory_(std::move(directory)),
      computeUnitsOverride_(computeUnitsOverride),
      variant_(std::move(variant)) {}

MLComputeUnits LuxTtsModelStore::stageUnits() const {
  if (computeUnitsOverride_) return *computeUnitsOverride_;
  // An override wins; otherwise only ModelNames::LuxTts::aneVariant targets the Neural Engine, and
  // any other variant string gets CPU and GPU.
  return variant_ == ModelNames::LuxTts::aneVariant ? MLComputeUnits::cpuAndNeuralEngine : MLComputeUnits::cpuAndGPU;
}

MLComputeUnits LuxTtsModelStore::vocoderUnits() const { return computeUnitsOverride_.value_or(MLComputeUnits::cpuAndGPU); }

LuxTtsModelStore::Model LuxTtsModelStore::loadModel(const fs::path& repoDir, const std::string& fileName,
                                                    MLComputeUnits units) const {
  const fs::path path = repoDir / fileName;
  // Checked before loading, so that a missing file is reported as modelFileNotFound with its name
  // rather than as a load failure.
  if (!fs::exists(path)) throw LuxTtsError::modelFileNotFound(fileName);
  platform::MLModelConfiguration configuration;
  configuration.computeUnits = units;
  Model model;
  try {
    model = platform::MLModel::load(path, configuration);
  } catch (const std::exception& error) {
    // Any loader exception is taken as a corrupted file, and its message is kept as the underlying
    // text.
    throw LuxTtsError::corruptedModel(fileName, error.what());
  }
  logger_.info("Loaded " + fileName);
  return model;
}

void LuxTtsModelStore::loadIfNeeded(const DownloadProgressHandler& progressHandler) {
  {
    std::lock_guard guard(lock_);
    // A loaded encoder counts as a completed load.
    if (textEncoder_) return;
  }
  const fs::path folder = LuxTtsResourceDownloader::ensureModels(directory_, variant_, progressHandler);
  {
    std::lock_guard guard(lock_);
    // Recorded before any model loads, so vocoder() can find the folder.
    repoDirectory_ = folder;
  }
  SystemInfoReporter::shared().logIfNeeded(logger_);
  logger_.info("Loading LuxTTS CoreML models (" + variant_ + "/) from " + folder.string() + "…");
  const auto start = std::chrono::steady_clock::now();
  Model encoder = loadModel(folder, ModelNames::LuxTts::textEncoderFile(variant_), stageUnits());
  {
    std::lock_guard guard(lock_);
    textEncoder_ = encoder;
  }
  Model decoder = loadModel(folder, ModelNames::LuxTts::fmDecoderFile(variant_), stageUnits());
  {
    std::lock_guard guard(lock_);
    fmDecoder_ = decoder;
  }
  auto tokenizer = std::make_shared<const LuxTtsTokenizer>(folder / std::string(ModelNames::LuxTts::tokensFile));
  {
    std::lock_guard guard(lock_);
    tokenizer_ = std::move(tokenizer);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  char text[32];
  // Two decimals: 3.14159 seconds logs as "3.14s".
  std::snprintf(text, sizeof text, "%.2f", seconds);
  logger_.info(std::string("LuxTTS models loaded in ") + text + "s");
}

LuxTtsModelStore::Model LuxTtsModelStore::textEncoder() const {
  std::lock_guard guard(lock_);
  if (!textEncoder_) throw LuxTtsError::notInitialized();
  return textEncoder_;
}

LuxTtsModelStore::Model LuxTtsModelStore::fmDecoder() const {
  std::lock_guard guard(lock_);
  if (!fmDecoder_) throw LuxTtsError::notInitialized();
  return fmDecoder_;
}

std::shared_ptr<const LuxTtsTokenizer> LuxTtsModelStore::tokenizer() const {
  std::lock_guard guard(lock_);
  if (!tokenizer_) throw LuxTtsError::notInitialized();
  return tokenizer_;
}

LuxTtsModelStore::Model LuxTtsModelStore::vocoder(int bucket) {
  fs::path folder;
  {
    std::lock_guard guard(lock_);
    // A cached model returns at once; the lookup and the folder read share one locked section.
    if (const auto found = vocoders_.find(bucket); found != vocoders_.end()) return found->second;
    if (!repoDirectory_) throw LuxTtsError::notInitialized();
    folder = *repoDirectory_;
  }
  // Bucket 282 picks the 282 file and any other value picks the 555 file; the model is still
  // cached under the bucket that was passed in.
  const std::string_view file = bucket == 282 ? ModelNames::LuxTts::vocoder282File : ModelNames::LuxTts::vocoder555File;
  Model model = loadModel(folder, std::string(file), vocoderUnits());
  std::lock_guard guard(lock_);
  vocoders_[bucket] = model;
  return model;
}

void LuxTtsModelStore::unload() {
  std::lock_guard guard(lock_);
  textEncoder_.reset();
  fmDecoder_.reset();
  vocoders_.clear();
  tokenizer_.reset();
}

}  // namespace quenvox

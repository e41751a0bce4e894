/*
 * Fetches one language pack through the resource downloader, loads its CoreML models for the
 * chosen placement, discovers their input and output names and loads the pack constants, then
 * publishes them all together under one mutex. Accessors copy from those fields under the lock and
 * throw modelNotFound until loadIfNeeded has succeeded. Voice data is fetched on first request and
 * cached by voice name. The Mimi encoder for voice cloning is loaded separately, pack-local or
 * shared, and decides whether cloning uses the speaker projection read from raw float files.
 */
#include "Quenvox/TTS/PocketTTS/Pipeline/PocketTtsModelStore.hpp"

#include <chrono>
#include <cstring>

#include "Platform/Concurrency/CancellationError.hpp"
#include "Platform/Files/FileError.hpp"
#include "Platform/Files/FileSystem.hpp"
#include "Platform/Files/RegularFile.hpp"
#include "Platform/NeuralRuntime/RuntimeCapabilities.hpp"
#include "Quenvox/ModelNamesSynthesis.hpp"
#include "Quenvox/Shared/Download/HFClient.hpp"
#include "Quenvox/Shared/Download/ModelCache.hpp"
#include "Quenvox/Shared/Download/RetryPolicy.hpp"
#include "Quenvox/TTS/PocketTTS/Assets/PocketTtsConstantsLoader.hpp"
#include "Quenvox/TTS/PocketTTS/Assets/PocketTtsResourceDownloader.hpp"
#include "Quenvox/TTS/PocketTTS/PocketTTSError.hpp"

namespace quenvox::pockettts {

namespace {

namespace Names = ModelNames::PocketTTS;
using platform::MLComputeUnits;
using Clock = std::chrono::steady_clock;

// Elapsed time since start in seconds with two decimals, e.g. "1.25", for the load logs.
std::string seconds(Clock::time_point start) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", std::chrono::duration<double>(Clock::now() - start).count());
  return text;
}

// Any precision other than fp16 is logged as int8.
std::string precisionName(PocketTtsPrecision precision) { return precision == PocketTtsPrecision::fp16 ? "fp16" : "int8"; }

// Returns a copy of the value, or throws modelNotFound carrying the given text when it is empty.
template <class T>
T required(const std::optional<T>& value, const char* text) {
  if (!value) throw PocketTTSError::modelNotFound(text);
  return *value;
}

// Same for a model handle, which counts as missing when null.
PocketTtsModelStore::Model requiredModel(const PocketTtsModelStore::Model& model, const char* text) {
  if (!model) throw PocketTTSError::modelNotFound(text);
  return model;
}

}  // namespace

// Everything one pack load produces, built without the lock so that a failed load leaves the
// store's fields as they were; members belonging to the other placement stay empty.
struct PocketTtsModelStore::Loaded {
  Model condStep, flowlmStep, flowDecoder, mimiDecoder;
  std::optional<PocketTtsStateModels> stateModels;
  std::optional<PocketTtsLayerKeys> condKeys, flowlmKeys;
  PocketTtsMimiKeys mimiKeys;
  std::optional<PocketTtsConstantsBundle> constants;
};

PocketTtsModelStore::PocketTtsModelStore(PocketTtsLanguage language, std::optional<std::filesystem::path> directory,
                                         PocketTtsPrecision precision, PocketTtsModelPlacement placement,
                                         PocketTtsComputeUnits computeUnits)
    : directory_(std::move(directory)),
      language_(language),
      precision_(precision),
      placement_(placement),
      computeUnits_(computeUnits) {}

bool PocketTtsModelStore::isLoaded() const {
  const std::lock_guard guard(lock_);
  return loaded_;
}

// The function name, when given, selects one function of a multifunction model; the bundle path is
// root joined with file.
PocketTtsModelStore::Model PocketTtsModelStore::loadModel(const std::filesystem::path& root, std::string_view file,
                                                          MLComputeUnits units, std::optional<std::string> function) const {
  platform::MLModelConfiguration configuration;
  configuration.computeUnits = units;
  configuration.functionName = std::move(function);
  auto model = platform::MLModel::load(root / file, configuration);
  return model;
}

PocketTtsModelStore::Loaded PocketTtsModelStore::loadPack(const std::filesystem::path& root) const {
  Loaded loaded;
  const auto start = Clock::now();
  // The layer count follows the language and is the number of cache and position names each step
  // model must expose.
  const auto layers = transformerLayers(language_);
  if (placement_ == PocketTtsModelPlacement::aneState) {
    // The state placement loads one bundle twice, once per function, and has no conditioner, flow
    // decoder or layer keys; unset compute units default to the Neural Engine for the flow model
    // and to the CPU for the Mimi decoder.
    const auto flowUnits = computeUnits_.flowLM.value_or(MLComputeUnits::cpuAndNeuralEngine);
    loaded.stateModels = PocketTtsStateModels{loadModel(root, Names::pocketStateFile, flowUnits, "prefill"),
                                              loadModel(root, Names::pocketStateFile, flowUnits, "generate")};
    logger_.info("Loaded pocket_state.mlmodelc (functions: prefill, generate; computeUnits=" + pocketTtsLabel(flowUnits) + ")");
    const auto mimiUnits = computeUnits_.mimiDecoder.value_or(MLComputeUnits::cpuOnly);
    loaded.mimiDecoder = loadModel(root, Names::mimiDecoderFile, mimiUnits);
    loaded.mimiKeys = PocketTtsMimiKeys::discover(*loaded.mimiDecoder);
    logger_.info("Loaded mimi_decoder.mlmodelc (computeUnits=" + pocketTtsLabel(mimiUnits) + ")");
    logger_.info("PocketTTS state-pipeline models loaded in " + seconds(start) + "s");
  } else {
    const bool ane = placement_ == PocketTtsModelPlacement::ane;
    // Other placements load four separate models with units resolved for the placement; the Neural
    // Engine placement uses fixed file and key names, while the rest choose the step file by
    // precision and discover keys by shape.
    const auto units = computeUnits_.resolved(placement_);
    const std::string condFile(ane ? Names::condPrefillAneFile : Names::condPrefillFile);
    const std::string stepFile = ane ? std::string(Names::flowlmStepAneFile) : Names::flowlmStepFileFor(precision_);
    const auto load = [&](const std::string& file, MLComputeUnits stageUnits) {
      auto model = loadModel(root, file, stageUnits);
      logger_.info("Loaded " + file + " (computeUnits=" + pocketTtsLabel(stageUnits) + ")");
      return model;
    };
    loaded.condStep = load(condFile, units.conditioner);
    loaded.flowlmStep = load(stepFile, units.flowLM);
    loaded.flowDecoder = load(std::string(Names::flowDecoderFusedFile), units.flowDecoder);
    loaded.mimiDecoder = load(std::string(Names::mimiDecoderFile), units.mimiDecoder);
    using Kind = PocketTtsLayerKeys::ModelKind;
    if (ane) {
      loaded.condKeys = PocketTtsLayerKeys::aneKeys(layers, Kind::conditioner);
      loaded.flowlmKeys = PocketTtsLayerKeys::aneKeys(layers, Kind::flowLM);
    } else {
      loaded.condKeys = PocketTtsLayerKeys::discover(*loaded.condStep, Kind::conditioner, layers, "cond_prefill");
      loaded.flowlmKeys = PocketTtsLayerKeys::discover(*loaded.flowlmStep, Kind::flowLM, layers, "flowlm_step");
    }
    loaded.mimiKeys = PocketTtsMimiKeys::discover(*loaded.mimiDecoder);
    logger_.info("All PocketTTS models loaded in " + seconds(start) + "s");
  }
  // Constants come from the same root for every placement.
  loaded.constants = PocketTtsConstantsLoader::load(root);
  logger_.info("PocketTTS constants loaded");
  return loaded;
}

void PocketTtsModelStore::loadIfNeeded(const platform::CancellationToken& token) {
  if (isLoaded()) return;
  const auto required = Names::requiredModels(precision_, placement_);
  const auto expectedRoot = PocketTtsResourceDownloader::languageRoot(language_, directory_);
  // Computed before ensureModels, so it tells whether the whole pack was already on disk before
  // any download; only then is a load failure treated as damage.
  const bool fromCache = ModelCache::incompleteFiles(expectedRoot, required).empty();
  auto root = PocketTtsResourceDownloader::ensureModels(language_, directory_, precision_, placement_, nullptr, token);
  {
    const std::lock_guard guard(lock_);
    // Published before loading, so repoDir and voiceData see the root even if the load below
    // fails.
    languageRootDirectory_ = root;
  }
  logger_.info("Loading PocketTTS CoreML models (language=" + std::string(rawValue(language_)) +
               ", precision=" + precisionName(precision_) + ")...");
  // Fails before loading anything when the runtime offers no model state.
  if (placement_ == PocketTtsModelPlacement::aneState && !platform::RuntimeCapabilities::offersModelState()) {
    throw PocketTTSError::processingFailed(
        "PocketTTS `.aneState` placement requires macOS 15+/iOS 18+ (MLState and multifunction CoreML models).");
  }
  std::optional<Loaded> loaded;
  try {
    loaded.emplace(loadPack(root));
  } catch (const std::exception& error) {
    // A pack the cache judged present but that does not load is damaged: fetch it once more.
    if (!fromCache || HFClient::offlineMode() || token.isCancelled() ||
        RetryPolicy::isCancellation(std::current_exception())) {
      // A fresh download, offline mode or a cancellation rethrows the original error.
      throw;
    }
    logger_.warning("Cached PocketTTS " + std::string(rawValue(language_)) + " pack failed to load (" + error.what() +
                    "); deleting it and downloading it again");
    platform::FileSystem::removeAll(root);
    root = PocketTtsResourceDownloader::ensureModels(language_, directory_, precision_, placement_, nullptr, token);
    // The retry happens once; a second load failure propagates from here.
    loaded.emplace(loadPack(root));
  }
  // All fields change together under one lock, so readers never see part of a pack. condPrefill
  // and condStep share one model and the two conditioner key fields share one set; in the state
  // placement both are empty, so condStep throws and hasCondPrefill is false.
  const std::lock_guard guard(lock_);
  languageRootDirectory_ = root;
  condStepModel_ = loaded->condStep;
  condPrefillModel_ = loaded->condStep;
  flowlmStepModel_ = loaded->flowlmStep;
  flowDecoderModel_ = loaded->flowDecoder;
  mimiDecoderModel_ = loaded->mimiDecoder;
  stateModelsStore_ = loaded->stateModels;
  condLayerKeys_ = loaded->condKeys;
  condPrefillLayerKeys_ = loaded->condKeys;
  flowlmLayerKeys_ = loaded->flowlmKeys;
  mimiDecoderKeysCache_ = loaded->mimiKeys;
  constantsBundle_ = std::move(loaded->constants);
  loaded_ = true;
}

PocketTtsModelStore::Model PocketTtsModelStore::condStep() const {
  const std::lock_guard guard(lock_);
  return requiredModel(condStepModel_, "PocketTTS cond_step model not loaded");
}

PocketTtsModelStore::Model PocketTtsModelStore::condPrefill() const {
  const std::lock_guard guard(lock_);
  return requiredModel(condPrefillModel_, "PocketTTS cond_prefill model not loaded");
}

PocketTtsModelStore::Model PocketTtsModelStore::flowlmStep() const {
  const std::lock_guard guard(lock_);
  return requiredModel(flowlmStepModel_, "PocketTTS flowlm_step model not loaded");
}

PocketTtsModelStore::Model PocketTtsModelStore::flowDecoder() const {
  const std::lock_guard guard(lock_);
  return requiredModel(flowDecoderModel_, "PocketTTS flow_decoder model not loaded");
}

PocketTtsModelStore::Model PocketTtsModelStore::mimiDecoder() const {
  const std::lock_guard guard(lock_);
  return requiredModel(mimiDecoderModel_, "PocketTTS mimi_decoder model not loaded");
}

bool PocketTtsModelStore::hasCondPrefill() const {
  const std::lock_guard guard(lock_);
  return condPrefillModel_ != nullptr;
}

PocketTtsConstantsBundle PocketTtsModelStore::constants() const {
  const std::lock_guard guard(lock_);
  return required(constantsBundle_, "PocketTTS constants not loaded");
}

std::filesystem::path PocketTtsModelStore::repoDir() const {
  const std::lock_guard guard(lock_);
  return required(languageRootDirectory_, "PocketTTS repository not loaded");
}

std::optional<PocketTtsLayerKeys> PocketTtsModelStore::condLayerKeys() const {
  const std::lock_guard guard(lock_);
  return condLayerKeys_;
}

std::optional<PocketTtsLayerKeys> PocketTtsModelStore::condPrefillLayerKeys() const {
  const std::lock_guard guard(lock_);
  return condPrefillLayerKeys_;
}

std::optional<PocketTtsLayerKeys> PocketTtsModelStore::flowlmLayerKeys() const {
  const std::lock_guard guard(lock_);
  return flowlmLayerKeys_;
}

std::optional<PocketTtsMimiKeys> PocketTtsModelStore::mimiDecoderKeys() const {
  const std::lock_guard guard(lock_);
  return mimiDecoderKeysCache_;
}

std::optional<PocketTtsStateModels> PocketTtsModelStore::stateModels() const {
  const std::lock_guard guard(lock_);
  return stateModelsStore_;
}

// Lookup and insert are locked but the fetch runs unlocked, so other callers are not blocked; two
// concurrent misses for one voice both fetch and the later result is kept. Throws when no pack
// root is known yet.
PocketTtsVoiceData PocketTtsModelStore::voiceData(const std::string& voice, const platform::CancellationToken& token) {
  std::filesystem::path root;
  {
    const std::lock_guard guard(lock_);
    if (const auto cached = voiceCache_.find(voice); cached != voiceCache_.end()) return cached->second;
    root = required(languageRootDirectory_, "PocketTTS repository not loaded");
  }
  auto data = PocketTtsResourceDownloader::ensureVoice(voice, language_, root, token);
  const std::lock_guard guard(lock_);
  voiceCache_.insert_or_assign(voice, data);
  return data;
}

// Non-English packs first try their own encoder and fall back to the shared one when none is
// offered; English always uses the shared one. The pack-local flag stored with the model later
// decides whether cloning applies the speaker projection. Compute units default to CPU and GPU.
void PocketTtsModelStore::loadMimiEncoderIfNeeded(const platform::CancellationToken& token) {
  {
    const std::lock_guard guard(lock_);
    if (mimiEncoderModel_) return;
  }
  const auto units = computeUnits_.mimiEncoder.value_or(MLComputeUnits::cpuAndGPU);
  const auto start = Clock::now();
  const auto keep = [&](Model model, bool packLocal) {
    const std::lock_guard guard(lock_);
    mimiEncoderModel_ = std::move(model);
    mimiEncoderIsPackLocal_ = packLocal;
  };
  if (language_ != PocketTtsLanguage::english) {
    if (const auto bundle = PocketTtsResourceDownloader::ensurePackMimiEncoder(language_, directory_, token)) {
      logger_.info("Loading pack-local Mimi encoder (" + std::string(rawValue(language_)) + ")...");
      // The bundle path is split because loadModel joins root and file again.
      keep(loadModel(bundle->parent_path(), bundle->filename().string(), units), true);
      logger_.info("Mimi encoder loaded in " + seconds(start) + "s");
      return;
    }
  }
  const auto bundle = PocketTtsResourceDownloader::ensureMimiEncoder(directory_, token);
  logger_.info("Loading Mimi encoder for voice cloning...");
  keep(loadModel(bundle.parent_path(), bundle.filename().string(), units), false);
  logger_.info("Mimi encoder loaded in " + seconds(start) + "s");
}

PocketTtsModelStore::Model PocketTtsModelStore::mimiEncoder() const {
  const std::lock_guard guard(lock_);
  return requiredModel(mimiEncoderModel_, "Mimi encoder not loaded. Call loadMimiEncoderIfNeeded() first.");
}

// Checks files on disk without loading or downloading: the pack-local v3 encoder in the language
// root, else the shared encoder two directories above it. False until a pack root is known.
bool PocketTtsModelStore::isMimiEncoderAvailable() const {
  std::optional<std::filesystem::path> root;
  {
    const std::lock_guard guard(lock_);
    root = languageRootDirectory_;
  }
  if (!root) return false;
  if (platform::FileSystem::exists(*root / Names::mimiEncoderV3File)) return true;
  return platform::FileSystem::exists(root->parent_path().parent_path() / Names::mimiEncoderFile);
}

std::optional<std::vector<float>> PocketTtsModelStore::loadFloatBin(const std::filesystem::path& file,
                                                                    std::int64_t expectedCount) const {
  // Raw 4-byte floats copied bytewise in host byte order, so 32768 values must be exactly 131072
  // bytes.
  const auto expected = static_cast<std::uintmax_t>(expectedCount) * 4;
  std::string bytes;
  std::uintmax_t size = 0;
  try {
    auto opened = platform::RegularFile::open(file);
    // Judged by the size the opened file reports, so a file of another size is never read.
    size = opened.size();
    if (size == expected) {
      bytes = opened.readAll();
      // Rechecked against the bytes actually read, so a short read is rejected too.
      size = bytes.size();
    }
  } catch (const platform::FileError&) {
    // An unopenable or unreadable file gives nothing, without a warning.
    return std::nullopt;
  }
  if (size != expected) {
    logger_.warning("PocketTTS projection file " + file.filename().string() + " has " + std::to_string(size) +
                    " bytes, expected " + std::to_string(expected) + "; ignoring.");
    return std::nullopt;
  }
  std::vector<float> values(static_cast<std::size_t>(expectedCount));
  std::memcpy(values.data(), bytes.data(), bytes.size());
  return values;
}

std::optional<PocketTtsVoiceCloner::SpeakerProjection> PocketTtsModelStore::loadSpeakerProjection() {
  std::optional<std::filesystem::path> root;
  {
    const std::lock_guard guard(lock_);
    // Only a successful load is cached; missing files are looked for again on each call.
    if (speakerProjectionCache_) return speakerProjectionCache_;
    root = languageRootDirectory_;
  }
  if (!root) return std::nullopt;
  // Each matrix holds 1024 x 32 = 32768 floats.
  constexpr std::int64_t values = 1024 * 32;
  // The inverse matrix sits two directories above the language root and the target weights inside
  // the pack; the second is read only when the first loaded.
  auto pinv = loadFloatBin(root->parent_path().parent_path() / Names::encoderRecoverPinvFile, values);
  std::optional<std::vector<float>> target;
  if (pinv) target = loadFloatBin(*root / "constants_bin" / Names::speakerProjWeightFile, values);
  if (pinv && target) {
    const std::lock_guard guard(lock_);
    speakerProjectionCache_ = PocketTtsVoiceCloner::SpeakerProjection{std::move(*pinv), std::move(*target)};
    return speakerProjectionCache_;
  }
  const std::string raw(rawValue(language_));
  // English returns nothing quietly; other packs warn, with a separate message for six-layer
  // packs.
  if (language_ == PocketTtsLanguage::english) return std::nullopt;
  if (transformerLayers(language_) == 6) {
    logger_.warning("PocketTTS live voice cloning for the " + raw +
                    " (6-layer) pack requires the pack-local mimi_encoderv3.mlmodelc, which is unavailable \u2014 the "
                    "shared-encoder fallback produces garbled/truncated output for this pack. Retry once the encoder "
                    "can be downloaded, or use the 24-layer variant (" + raw + "_24l) (#793).");
  } else {
    logger_.warning("PocketTTS speaker projection assets missing for " + raw +
                    " (need encoder_recover_pinv.bin at repo root and speaker_proj_weight.bin in constants_bin). Live "
                    "voice cloning will not place the voice correctly until they are available (#793).");
  }
  return std::nullopt;
}

// Throws unless loadMimiEncoderIfNeeded has loaded an encoder; a projection is looked up only for
// the shared encoder, never for a pack-local one.
PocketTtsVoiceData PocketTtsModelStore::cloneVoice(const std::filesystem::path& audioFile) {
  const auto encoder = mimiEncoder();
  bool packLocal = false;
  {
    const std::lock_guard guard(lock_);
    packLocal = mimiEncoderIsPackLocal_;
  }
  const auto projection = packLocal ? std::nullopt : loadSpeakerProjection();
  return PocketTtsVoiceCloner::cloneVoice(PocketTtsVoiceCloner::loadAudio(audioFile), *encoder, projection);
}

// Same as the file overload, but clones from samples already in memory.
PocketTtsVoiceData PocketTtsModelStore::cloneVoice(const std::vector<float>& samples) {
  const auto encoder = mimiEncoder();
  bool packLocal = false;
  {
    const std::lock_guard guard(lock_);
    packLocal = mimiEncoderIsPackLocal_;
  }
  const auto projection = packLocal ? std::nullopt : loadSpeakerProjection();
  return PocketTtsVoiceCloner::cloneVoice(samples, *encoder, projection);
}

}  // namespace quenvox::pockettts

/*
 * Loads the offline diarizer's model set and its PLDA psi vector. load resolves the model root and
 * asks the model hub for the segmentation, embedding and PLDA-rho models on the requested compute
 * units. A second hub call fetches the filter-bank model pinned to the CPU. It then reads psi from
 * the first existing candidate side file and records the elapsed time. decodePLDAPsi walks the
 * JSON path tensors / psi / data_base64, Base64-decodes it with a local decoder and turns each
 * 4-byte group into a float that must be finite and not negative. Failures surface as
 * OfflineDiarizationError (processingFailed or modelNotLoaded).
 */
#include "Quenvox/Diarizer/Offline/Core/OfflineDiarizerModels.hpp"

#include <array>
#include <chrono>
#include <cmath>
#include <cstring>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "Platform/Core/JSONReading.hpp"
#include "Platform/Files/FileContents.hpp"
#include "Platform/Files/FileError.hpp"
#include "Platform/Files/FileSystem.hpp"
#include "Quenvox/Diarizer/Offline/Core/OfflineDiarizationError.hpp"
#include "Quenvox/ModelNames.hpp"
#include "Quenvox/Shared/Download/MLModelConfigurationUtils.hpp"
#include "Quenvox/Shared/Download/ModelHub.hpp"
#include "Quenvox/Shared/SystemInfoReporter.hpp"

namespace quenvox {

namespace {

namespace Names = ModelNames::OfflineDiarizer;

// A function-local static gives one logger to every load, built on first use with thread-safe
// initialization.
const AppLogger& modelsLogger() {
  static const AppLogger logger("OfflineDiarizerModels");
  return logger;
}

// Standard Base64; characters outside the alphabet (and padding) are skipped.
std::vector<std::uint8_t> decodeBase64(std::string_view text) {
  // Maps each byte to its 6-bit value; -1 marks bytes outside the alphabet, '=' padding included,
  // which the loop then skips.
  std::array<int, 256> values{};
  values.fill(-1);
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i) values[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
  std::vector<std::uint8_t> bytes;
  // Four Base64 characters carry three bytes, so this is the exact size for unpadded text and an
  // upper bound otherwise.
  bytes.reserve(text.size() * 3 / 4);
  std::uint32_t buffer = 0;
  int bits = 0;
  for (const char c : text) {
    const int value = values[static_cast<unsigned char>(c)];
    if (value < 0) continue;
    // Bits enter most significant first. Older bits overflow out of the 32-bit word harmlessly,
    // because fewer than 14 are ever pending and the mask below keeps only the byte being emitted.
    buffer = (buffer << 6) | static_cast<std::uint32_t>(value);
    bits += 6;
    // After two characters 12 bits are pending: one byte is emitted and 4 remain. A third
    // character brings 10 (emit, 2 remain), and a fourth brings 8 (emit, 0 remain).
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<std::uint8_t>((buffer >> bits) & 0xFF));
    }
  }
  return bytes;
}

// One error serves every structural failure of the JSON path.
OfflineDiarizationError undecodable() { return OfflineDiarizationError::processingFailed("Failed to decode PLDA psi parameters"); }

}  // namespace

// Used only for the log line of load; the fallback below covers values outside the four
// enumerators.
std::string computeUnitsName(platform::MLComputeUnits units) {
  switch (units) {
    case platform::MLComputeUnits::cpuOnly: return ".cpuOnly";
    case platform::MLComputeUnits::cpuAndGPU: return ".cpuAndGPU";
    case platform::MLComputeUnits::all: return ".all";
    case platform::MLComputeUnits::cpuAndNeuralEngine: return ".cpuAndNeuralEngine";
  }
  return ".unknown";
}

std::filesystem::path OfflineDiarizerModels::defaultModelsDirectory() {
  return MLModelConfigurationUtils::defaultModelsDirectory();
}

std::vector<double> OfflineDiarizerModels::decodePLDAPsi(std::string_view json) {
  // The factory turns a parse failure into processingFailed carrying the parser's reason.
  const auto document = platform::JSONReading::parse(json, [](const std::string& reason) {
    return OfflineDiarizationError::processingFailed("PLDA parameters file is not valid JSON: " + reason);
  });
  // Each level must exist and have the expected JSON type; otherwise the same generic error is
  // thrown.
  if (!document.is_object()) throw undecodable();
  const auto tensors = document.find("tensors");
  if (tensors == document.end() || !tensors->is_object()) throw undecodable();
  const auto psi = tensors->find("psi");
  if (psi == tensors->end() || !psi->is_object()) throw undecodable();
  const auto data = psi->find("data_base64");
  if (data == psi->end() || !data->is_string()) throw undecodable();
  const auto bytes = decodeBase64(data->get_ref<const std::string&>());
  // An empty or all-skipped data string decodes to no bytes and lands here.
  if (bytes.size() < 4) throw OfflineDiarizationError::processingFailed("PLDA psi tensor is empty");
  // A cut-off value means a truncated or foreign file: refused rather than silently dropped.
  if (bytes.size() % 4 != 0) {
    throw OfflineDiarizationError::processingFailed(
        fmt::format("PLDA psi tensor holds {} bytes, not a whole number of 4-byte values", bytes.size()));
  }
  std::vector<double> values(bytes.size() / 4);
  for (std::size_t i = 0; i < values.size(); ++i) {
    // The value is assembled as little-endian whatever the host byte order; memcpy then
    // reinterprets the bits as a float without breaking aliasing rules.
    const std::uint32_t word = static_cast<std::uint32_t>(bytes[4 * i]) | static_cast<std::uint32_t>(bytes[4 * i + 1]) << 8 |
                               static_cast<std::uint32_t>(bytes[4 * i + 2]) << 16 |
                               static_cast<std::uint32_t>(bytes[4 * i + 3]) << 24;
    float value;
    std::memcpy(&value, &word, sizeof value);
    // psi holds the across-speaker variances. VBx floors each at 1e-12 and only multiplies by
    // it (and by its square root), never divides by it or takes its logarithm, so a variance of
    // 0 (or -0) is degenerate but clusters. NaN would pass that floor and silently put every
    // embedding in one cluster; infinities and negative values are no variance at all.
    if (!std::isfinite(value) || value < 0) {
      throw OfflineDiarizationError::processingFailed(
          fmt::format("PLDA psi value {} is {}, expected a finite number of 0 or more", i, value));
    }
    // Widened to double for the clustering code that consumes it.
    values[i] = value;
  }
  return values;
}

std::vector<double> OfflineDiarizerModels::loadPLDAPsi(const std::filesystem::path& directory) {
  // Tried in this order: the root itself, then three subfolders.
  const std::array<std::filesystem::path, 4> candidates{
      std::filesystem::path(Names::pldaParameters), std::filesystem::path("speaker-diarization") / Names::pldaParameters,
      std::filesystem::path("speaker-diarization-coreml") / Names::pldaParameters,
      std::filesystem::path("speaker-diarization-offline") / Names::pldaParameters};
  for (const auto& candidate : candidates) {
    const auto file = directory / candidate;
    std::string contents;
    try {
      // A candidate that cannot be examined (a loop of links, a folder that may not be
      // searched) is unreadable, not missing: a later one must not silently stand in for it.
      if (!platform::FileSystem::existsFollowingLinks(file)) continue;
      // The size cap keeps the read bounded; any FileError becomes processingFailed naming the
      // path.
      contents = platform::FileContents::readOrThrow(file, maxPLDAParametersBytes);
    } catch (const platform::FileError& failure) {
      throw OfflineDiarizationError::processingFailed("Failed to read PLDA parameters at " + file.string() + ": " +
                                                      failure.code().message());
    }
    // The first existing candidate decides: a malformed file throws instead of falling through to
    // a later one.
    return decodePLDAPsi(contents);
  }
  throw OfflineDiarizationError::processingFailed("PLDA parameters file not found in " + directory.string());
}

OfflineDiarizerModels OfflineDiarizerModels::load(const std::optional<std::filesystem::path>& directory,
                                                  const std::optional<platform::MLModelConfiguration>& configuration,
                                                  const DownloadProgressHandler& progressHandler,
                                                  const platform::CancellationToken& token) {
  const auto& logger = modelsLogger();
  const auto root = directory.value_or(defaultModelsDirectory());
  logger.info("Loading offline diarization models from " + root.string());
  const auto start = std::chrono::steady_clock::now();
  // Without a configuration, the three main models use all compute units.
  const auto units = configuration ? configuration->computeUnits : platform::MLComputeUnits::all;
  const std::string variant = "offline";

  SystemInfoReporter::shared().logIfNeeded(logger);
  // A single hub call covers the three models that share compute units, all from the "offline"
  // variant.
  const auto main = ModelHub::loadModels(
      Repo::diarizer,
      {std::string(Names::segmentationFile), std::string(Names::embeddingFile), std::string(Names::pldaRhoFile)}, root,
      units, variant, DownloadConfig::defaultConfig, progressHandler, token);
  // A file the hub did not return, or returned as null, is reported under the model's display name
  // instead of its file name.
  const auto take = [](const ModelHub::LoadedModels& models, std::string_view file, std::string_view name) {
    const auto found = models.find(std::string(file));
    if (found == models.end() || !found->second) throw OfflineDiarizationError::modelNotLoaded(std::string(name));
    return std::shared_ptr<const platform::MLModel>(found->second);
  };
  OfflineDiarizerModels models;
  models.segmentationModel = take(main, Names::segmentationFile, Names::segmentation);
  models.embeddingModel = take(main, Names::embeddingFile, Names::embedding);
  models.pldaRhoModel = take(main, Names::pldaRhoFile, Names::pldaRho);

  SystemInfoReporter::shared().logIfNeeded(logger);
  // The filter bank needs its own call because it is always loaded on the CPU only.
  const auto fbank = ModelHub::loadModels(Repo::diarizer, {std::string(Names::fbankFile)}, root,
                                          platform::MLComputeUnits::cpuOnly, variant, DownloadConfig::defaultConfig,
                                          progressHandler, token);
  models.fbankModel = take(fbank, Names::fbankFile, Names::fbank);
  models.pldaPsi = loadPLDAPsi(root);
  // Timed from before both hub calls, so downloads and the psi read are included.
  models.compilationDuration = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  logger.info(fmt::format("Offline diarization models ready (compile: {:.3f}s, computeUnits: segmentation/embedding/plda={}, "
                          "fbank=.cpuOnly)",
                          models.compilationDuration, computeUnitsName(units)));
  return models;
}

}  // namespace quenvox

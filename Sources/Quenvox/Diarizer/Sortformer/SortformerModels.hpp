#pragma once

// The loaded streaming Sortformer network with its six reusable, aligned input arrays: mel
// features of one chunk with its contexts, the FIFO and speaker-cache embeddings, and the three
// lengths. It loads from a local bundle or through the model hub, picks compute units, reads
// the streaming geometry the bundle carries in its metadata, and runs one chunk at a time.
// Copies share the model and the arrays, so calls on one value and its copies must not overlap.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "Platform/Concurrency/CancellationToken.hpp"
#include "Platform/NeuralRuntime/MLModel.hpp"
#include "Platform/NeuralRuntime/MLModelConfiguration.hpp"
#include "Platform/NeuralRuntime/MLMultiArray.hpp"
#include "Quenvox/Diarizer/Sortformer/SortformerConfig.hpp"
#include "Quenvox/Shared/Download/DownloadProgress.hpp"

namespace quenvox {

// Feature names of the streaming network.
namespace SortformerFeatures {
inline constexpr const char* chunk = "chunk";                      // [1, chunk mel frames, 128] float32
inline constexpr const char* chunkLengths = "chunk_lengths";       // [1] int32
inline constexpr const char* spkcache = "spkcache";                // [1, spkcacheLen, 512] float32
inline constexpr const char* spkcacheLengths = "spkcache_lengths";  // [1] int32
inline constexpr const char* fifo = "fifo";                        // [1, fifoLen, 512] float32
inline constexpr const char* fifoLengths = "fifo_lengths";         // [1] int32
// Outputs, each with the older export's name as fall-back.
inline constexpr const char* speakerPredsOut = "speaker_preds_out";
inline constexpr const char* speakerPreds = "speaker_preds";
inline constexpr const char* embeddingLengthsOut = "chunk_pre_encoder_lengths_out";
inline constexpr const char* embeddingLengths = "chunk_pre_encoder_lengths";
inline constexpr const char* embeddingsOut = "chunk_pre_encoder_embs_out";
inline constexpr const char* embeddings = "chunk_pre_encoder_embs";
}  // namespace SortformerFeatures

class SortformerModels {
 public:
  // The streaming geometry a bundle carries in its creator-defined metadata.
  struct EmbeddedConfig {
    std::int64_t chunkLen = 0;           // "chunk_len"
    std::int64_t chunkLeftContext = 0;   // "chunk_left_context"
    std::int64_t chunkRightContext = 0;  // "chunk_right_context"
    std::int64_t fifoLen = 0;            // "fifo_len"
    std::int64_t spkcacheLen = 0;        // "spkcache_len"
    bool operator==(const EmbeddedConfig&) const = default;
  };

  struct MainModelOutput {
    std::vector<float> predictions;      // numSpeakers per frame: cache, FIFO, chunk frames
    std::vector<float> chunkEmbeddings;  // preEncoderDims per chunk frame
    std::int64_t chunkLength = 0;        // valid pre-encoded chunk frames
  };

  // Allocates the six arrays (chunk, FIFO, cache, then the three lengths); the allocator's
  // DiarizerError::memoryAllocationFailed passes through.
  SortformerModels(const SortformerConfig& config, std::shared_ptr<platform::MLModel> main,
                   double compilationDuration);

  // Compiles and loads a bundle; without compute units, recommendedComputeUnits chooses.
  static SortformerModels load(const SortformerConfig& config, const std::filesystem::path& mainModelPath,
                               std::optional<platform::MLComputeUnits> computeUnits = std::nullopt);
  // The configuration's variant bundle from the model cache, downloaded when missing. A
  // configuration without a variant is refused (modelLoadFailed) before any download.
  static SortformerModels loadFromHuggingFace(const SortformerConfig& config,
                                              const std::optional<std::filesystem::path>& cacheDirectory = std::nullopt,
                                              std::optional<platform::MLComputeUnits> computeUnits = std::nullopt,
                                              const DownloadProgressHandler& progressHandler = nullptr,
                                              const platform::CancellationToken& cancellation = {});

  // CPU only for the fp16 high-context bundles on machines under 8 GiB (their Neural Engine
  // compile takes minutes there), else all units.
  static platform::MLComputeUnits recommendedComputeUnits(const SortformerConfig& config);
  static platform::MLComputeUnits recommendedComputeUnits(const SortformerConfig& config,
                                                          std::uint64_t physicalMemoryBytes);
  // Low-precision GPU accumulation; CPU and Neural Engine when "CI" is set, else all units.
  static platform::MLModelConfiguration defaultConfiguration();

  // Absent when the metadata lacks a key or holds anything but a base-10 integer there.
  std::optional<EmbeddedConfig> embeddedConfig() const;
  static std::optional<EmbeddedConfig> embeddedConfig(const platform::MLModelDescription& description);

  // One network call. The inputs are copied into the arrays (cut to their size, the rest
  // zero); `config` is not read, the geometry was fixed at construction. Throws
  // SortformerError::inferenceFailed for a missing output, invalidState for a length outside
  // the 32-bit range; prediction failures pass through.
  MainModelOutput runMainModel(std::span<const float> chunk, std::int64_t chunkLength, std::span<const float> spkcache,
                               std::int64_t spkcacheLength, std::span<const float> fifo, std::int64_t fifoLength,
                               const SortformerConfig& config) const;

  const std::shared_ptr<platform::MLModel>& mainModel() const { return mainModel_; }
  double compilationDuration() const { return compilationDuration_; }

 private:
  std::shared_ptr<platform::MLModel> mainModel_;
  double compilationDuration_;
  std::shared_ptr<platform::MLMultiArray> chunkArray_;
  std::shared_ptr<platform::MLMultiArray> fifoArray_;
  std::shared_ptr<platform::MLMultiArray> spkcacheArray_;
  std::shared_ptr<platform::MLMultiArray> chunkLengthArray_;
  std::shared_ptr<platform::MLMultiArray> fifoLengthArray_;
  std::shared_ptr<platform::MLMultiArray> spkcacheLengthArray_;
};

}  // namespace quenvox

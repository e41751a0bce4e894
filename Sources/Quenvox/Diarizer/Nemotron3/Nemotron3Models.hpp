#pragma once

// The loaded Nemotron 3 model set: one compiled bundle, the learned silence embedding, for the
// split graph the pre-encode projection, and every input array and output backing, allocated
// once and refilled for each chunk. Not safe for concurrent calls: its owner drives it from
// one thread at a time.
//
// Feature names and shapes (C chunk mel frames, E chunk encoder frames, P packed frames,
// D = 512 embedding width, N = 8 speakers, M = 128 mel bands, U = 8 output frames per encoder
// frame):
//   monolithic: "chunk" [1, C, M], "chunk_lengths" [1] (int32), "spkcache" [1, spkcacheLen, D],
//               "spkcache_lengths" [1], "fifo" [1, fifoLen, D], "fifo_lengths" [1]
//               -> "speaker_preds" [1, P, N], "speaker_preds_10ms" [1, P x U, N],
//                  "chunk_pre_encode_embs" [1, E, D]
//   split:      "packed" [1, P, D], "attn_bias" [1, 1, 1, P], "output_mask" [1, P, 1]
//               -> "speaker_preds", "speaker_preds_10ms"

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/NeuralRuntime/MLModel.hpp"
#include "Platform/NeuralRuntime/MLModelConfiguration.hpp"
#include "Platform/NeuralRuntime/MLMultiArray.hpp"
#include "Platform/NeuralRuntime/MLPredictionOptions.hpp"
#include "Quenvox/Diarizer/Nemotron3/Nemotron3Config.hpp"
#include "Quenvox/Diarizer/Nemotron3/Nemotron3Types.hpp"
#include "Quenvox/Shared/ANEMemoryOptimizer.hpp"
#include "Quenvox/Shared/Download/DownloadProgress.hpp"

namespace quenvox::nemotron3 {

class Nemotron3Models {
 public:
  // The inner width of the split graph's projection, fixed by the network.
  static constexpr int projectionRows = 1024;

  struct Output {
    std::vector<float> predictions;         // encoder rate, numSpeakers per frame
    std::vector<float> highResPredictions;  // output rate, numSpeakers per frame
    std::vector<float> chunkEmbeddings;     // preEncoderDims per encoder frame of the chunk
    int chunkLength = 0;                    // valid encoder frames of the chunk
    double inputPrepSeconds = 0, predictSeconds = 0, readbackSeconds = 0;
  };

  // Allocates the inputs and output backings for the configuration. Throws the allocator's
  // error or the runtime's.
  Nemotron3Models(const Nemotron3Config& config, std::shared_ptr<platform::MLModel> model,
                  std::vector<float> silenceEmbedding, std::optional<std::vector<float>> preEncodeProjection,
                  double compilationDuration);

  // One monolithic call; `chunk` holds at least C x M values (more are ignored, fewer leave
  // zeros). The state is only read.
  Output run(std::span<const float> chunk, int chunkLength, const Nemotron3StreamingState& state,
             const Nemotron3Config& config);
  // One split-graph call with the same arguments; invalidState on a monolithic set.
  Output runSplit(std::span<const float> chunk, int chunkLength, const Nemotron3StreamingState& state,
                  const Nemotron3Config& config);

  // A multi-array's values as a dense row-major array of the shape's element count.
  static std::vector<float> floats(const platform::MLMultiArray& array);

  // Loads `directory/modelFileName` (or compiles the package beside it) with the side files
  // of `directory`.
  static Nemotron3Models load(const Nemotron3Config& config, const std::filesystem::path& directory,
                              platform::MLComputeUnits computeUnits = platform::MLComputeUnits::all);
  // Makes the configuration's files present in the model cache ("<cache root>/
  // nemotron-3-diarization", the default root unless `cacheDirectory` is given), downloading
  // what is missing, then loads them; the weights-version marker is written once a load
  // succeeded.
  static Nemotron3Models loadFromHuggingFace(const Nemotron3Config& config,
                                             const std::optional<std::filesystem::path>& cacheDirectory = std::nullopt,
                                             platform::MLComputeUnits computeUnits = platform::MLComputeUnits::all,
                                             const DownloadProgressHandler& progressHandler = nullptr);

  // The side files' contents: the silence embedding (`dimensions` little-endian floats; a
  // partial last value is ignored) and the projection (exactly 1024 x 512 floats, else
  // nothing). A value that is not finite, or a silence embedding of another length, is
  // Nemotron3Error::modelLoadFailed.
  static std::vector<float> parseSilenceEmbedding(std::string_view bytes, int dimensions);
  static std::optional<std::vector<float>> parsePreEncodeProjection(std::string_view bytes);

  const std::shared_ptr<platform::MLModel>& model() const { return model_; }
  const std::vector<float>& silenceEmbedding() const { return silenceEmbedding_; }
  const std::optional<std::vector<float>>& preEncodeProjection() const { return preEncodeProjection_; }
  double compilationDuration() const { return compilationDuration_; }
  // Whether predictions still hand the runtime their output backings.
  bool usesOutputBackings() const { return !predictionOptions_.outputBackings.empty(); }

 private:
  static Nemotron3Models load(const Nemotron3Config& config, const std::filesystem::path& modelURL,
                              const std::filesystem::path& assetsDirectory, platform::MLComputeUnits computeUnits);
  static void discardStaleCache(const std::filesystem::path& folder);
  static std::shared_ptr<platform::MLMultiArray> outputBacking(const platform::MLModel& model, const std::string& name,
                                                               const std::vector<std::int64_t>& shape);
  std::shared_ptr<platform::MLFeatureProvider> predict(const platform::MLFeatureProvider& input);
  std::shared_ptr<platform::MLMultiArray> output(const platform::MLFeatureProvider& result, const std::string& name) const;

  std::shared_ptr<platform::MLModel> model_;
  std::vector<float> silenceEmbedding_;
  std::optional<std::vector<float>> preEncodeProjection_;
  double compilationDuration_ = 0;
  std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer_;
  std::shared_ptr<platform::MLMultiArray> chunkArray_, chunkLengthArray_, spkcacheArray_, spkcacheLengthArray_,
      fifoArray_, fifoLengthArray_;
  std::shared_ptr<platform::MLMultiArray> packedArray_, attnBiasArray_, outputMaskArray_;  // split graph only
  std::shared_ptr<platform::MLMultiArray> predsBacking_, hiresBacking_, embsBacking_;     // embs: monolithic only
  platform::MLPredictionOptions predictionOptions_;
};

}  // namespace quenvox::nemotron3

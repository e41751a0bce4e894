/*
 * Wraps one compiled model with input arrays and output backings, all sized from the configuration
 * at construction and reused on every call. run copies a mel chunk, the cache and the FIFO into
 * separate inputs. runSplit projects the chunk to embeddings on the CPU and packs cache rows, FIFO
 * rows and valid chunk rows into one input, with an attention bias and an output mask. Both go
 * through predict, which drops the output backings for good if the model rejects them. Both read
 * results back as float vectors through output and floats.
 */
#include "Quenvox/Diarizer/Nemotron3/Nemotron3Models.hpp"

#include <Eigen/Core>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>

#include "Platform/NeuralRuntime/Float16.hpp"
#include "Platform/NeuralRuntime/MLDictionaryFeatureProvider.hpp"
#include "Quenvox/Diarizer/Nemotron3/Nemotron3Error.hpp"
#include "Quenvox/Diarizer/Nemotron3/Nemotron3Table.hpp"
#include "Quenvox/Shared/AppLogger.hpp"

namespace quenvox::nemotron3 {
namespace {

using platform::MLMultiArray;
using platform::MLMultiArrayDataType;
namespace table = Nemotron3Table;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

const AppLogger& modelsLogger() {
  static const AppLogger logger("Nemotron3Models");
  return logger;
}

std::string describe(const std::exception& error) {
  // An error of the platform type gives its localized description; any other exception gives
  // what().
  if (const auto* described = dynamic_cast<const platform::Error*>(&error)) return described->localizedDescription();
  return error.what();
}

// Writes the first element only; each length input is a one-element int32 array.
void setInt32(MLMultiArray& array, int value) { *static_cast<std::int32_t*>(array.dataPointer()) = value; }

// Row r of a [1, rows, width] float32 array.
float* row(MLMultiArray& array, std::int64_t r) {
  // Steps by the array's own row stride, which may exceed the width when rows are padded.
  return static_cast<float*>(array.dataPointer()) + r * array.strides()[1];
}

int validChunkFrames(int chunkLength, int sub, int encoderFrames) {
  // Turns a mel length into encoder frames, rounded up and capped at the chunk's encoder frames.
  // Example with sub 8 and 13 frames: 50 mel frames give 7, 100 give 13, 200 give 13.
  if (chunkLength <= 0) return 0;
  return std::min((chunkLength + sub - 1) / sub, encoderFrames);
}

void requireStateShape(const Nemotron3StreamingState& state, const Nemotron3Config& config) {
  const auto D = static_cast<std::size_t>(config.preEncoderDims);
  // Both runs check this first, so the copies and row packing that follow stay inside the state's
  // vectors. A negative or oversized length, or a vector of the wrong size, throws.
  if (state.spkcacheLength < 0 || state.spkcacheLength > config.spkcacheLen || state.fifoLength < 0 ||
      state.fifoLength > config.fifoLen || state.spkcache.size() != D * static_cast<std::size_t>(config.spkcacheLen) ||
      state.fifo.size() != D * static_cast<std::size_t>(config.fifoLen)) {
    throw Nemotron3Error::invalidState("the streaming state does not fit the configuration");
  }
}

}  // namespace

Nemotron3Models::Nemotron3Models(const Nemotron3Config& config, std::shared_ptr<platform::MLModel> model,
                                 std::vector<float> silenceEmbedding,
                                 std::optional<std::vector<float>> preEncodeProjection, double compilationDuration)
    : model_(std::move(model)),
      silenceEmbedding_(std::move(silenceEmbedding)),
      preEncodeProjection_(std::move(preEncodeProjection)),
      compilationDuration_(compilationDuration),
      memoryOptimizer_(std::make_shared<ANEMemoryOptimizer>()) {
  // C, E and P are mel, encoder and packed frame counts. The chunk array holds C mel frames of M,
  // and the cache and FIFO arrays hold their full capacities of D-wide rows.
  const std::int64_t C = config.chunkMelFrames(), E = config.chunkEncFrames(), P = config.packedFrames();
  const std::int64_t D = config.preEncoderDims, N = config.numSpeakers, M = config.melFeatures;
  const std::int64_t U = config.upsampleFactor;
  auto& memory = *memoryOptimizer_;
  chunkArray_ = memory.createAlignedArray({1, C, M}, MLMultiArrayDataType::float32);
  spkcacheArray_ = memory.createAlignedArray({1, config.spkcacheLen, D}, MLMultiArrayDataType::float32);
  fifoArray_ = memory.createAlignedArray({1, config.fifoLen, D}, MLMultiArrayDataType::float32);
  chunkLengthArray_ = memory.createAlignedArray({1}, MLMultiArrayDataType::int32);
  spkcacheLengthArray_ = memory.createAlignedArray({1}, MLMultiArrayDataType::int32);
  fifoLengthArray_ = memory.createAlignedArray({1}, MLMultiArrayDataType::int32);
  if (config.splitGraph) {
    packedArray_ = memory.createAlignedArray({1, P, D}, MLMultiArrayDataType::float32);
    attnBiasArray_ = MLMultiArray::make({1, 1, 1, P}, MLMultiArrayDataType::float32);
    outputMaskArray_ = MLMultiArray::make({1, P, 1}, MLMultiArrayDataType::float32);
  }
  // Binds the prediction outputs to preallocated backings so the model can write into them. The
  // high-resolution output has upsampleFactor rows per packed frame. Only the monolithic graph
  // gets an embeddings backing, and run refuses to work without it.
  predsBacking_ = outputBacking(*model_, std::string(table::speakerPreds), {1, P, N});
  hiresBacking_ = outputBacking(*model_, std::string(table::speakerPreds10ms), {1, P * U, N});
  predictionOptions_.outputBackings.emplace(table::speakerPreds, predsBacking_);
  predictionOptions_.outputBackings.emplace(table::speakerPreds10ms, hiresBacking_);
  if (!config.splitGraph) {
    embsBacking_ = outputBacking(*model_, std::string(table::chunkPreEncodeEmbs), {1, E, D});
    predictionOptions_.outputBackings.emplace(table::chunkPreEncodeEmbs, embsBacking_);
  }
}

std::shared_ptr<MLMultiArray> Nemotron3Models::outputBacking(const platform::MLModel& model, const std::string& name,
                                                             const std::vector<std::int64_t>& shape) {
  const auto& outputs = model.modelDescription().outputDescriptionsByName;
  const auto declared = outputs.find(name);
  // A backing uses the output's declared data type when the model describes it as a multi-array;
  // otherwise it falls back to float16.
  if (declared != outputs.end() && declared->second.multiArrayConstraint) {
    return MLMultiArray::make(shape, declared->second.multiArrayConstraint->dataType);
  }
  return MLMultiArray::make(shape, MLMultiArrayDataType::float16);
}

std::shared_ptr<platform::MLFeatureProvider> Nemotron3Models::predict(const platform::MLFeatureProvider& input) {
  try {
    return model_->prediction(input, predictionOptions_);
  } catch (const std::exception& error) {
    // Without backings there is nothing to drop, so the error propagates unchanged.
    if (predictionOptions_.outputBackings.empty()) throw;
    // Dropped for good: later calls read their outputs from the results.
    modelsLogger().warning("Output backings rejected (" + describe(error) + "); retrying without them");
    predictionOptions_.outputBackings.clear();
  }
  // Retries once with no backings; a second failure propagates to the caller.
  return model_->prediction(input, predictionOptions_);
}

std::shared_ptr<MLMultiArray> Nemotron3Models::output(const platform::MLFeatureProvider& result,
                                                      const std::string& name) const {
  // An array in the results takes precedence; otherwise the model wrote into the bound backing.
  // Any name other than the two prediction outputs falls back to the embeddings backing, which is
  // null for the split graph.
  if (const auto value = result.featureValue(name)) {
    if (auto array = value->multiArrayValue()) return array;
  }
  if (name == table::speakerPreds) return predsBacking_;
  if (name == table::speakerPreds10ms) return hiresBacking_;
  return embsBacking_;
}

Nemotron3Models::Output Nemotron3Models::run(std::span<const float> chunk, int chunkLength,
                                             const Nemotron3StreamingState& state, const Nemotron3Config& config) {
  // A split-graph set has no embeddings output: refused before its model sees inputs it lacks.
  if (!embsBacking_) throw Nemotron3Error::inferenceFailed("Missing chunk_pre_encode_embs output");
  requireStateShape(state, config);
  auto timer = Clock::now();
  Output result;
  // Cuts the chunk to the array's element count, so a longer span cannot overrun the array.
  memoryOptimizer_->optimizedCopy(chunk.first(std::min<std::size_t>(chunk.size(), chunkArray_->count())), *chunkArray_, 0, true);
  memoryOptimizer_->optimizedCopy(state.spkcache, *spkcacheArray_, 0, true);
  memoryOptimizer_->optimizedCopy(state.fifo, *fifoArray_, 0, true);
  setInt32(*chunkLengthArray_, chunkLength);
  setInt32(*spkcacheLengthArray_, state.spkcacheLength);
  setInt32(*fifoLengthArray_, state.fifoLength);
  const platform::MLDictionaryFeatureProvider input({
      {std::string(table::chunk), platform::MLFeatureValue(chunkArray_)},
      {std::string(table::chunkLengths), platform::MLFeatureValue(chunkLengthArray_)},
      {std::string(table::spkcache), platform::MLFeatureValue(spkcacheArray_)},
      {std::string(table::spkcacheLengths), platform::MLFeatureValue(spkcacheLengthArray_)},
      {std::string(table::fifo), platform::MLFeatureValue(fifoArray_)},
      {std::string(table::fifoLengths), platform::MLFeatureValue(fifoLengthArray_)},
  });
  result.inputPrepSeconds = secondsSince(timer);
  timer = Clock::now();
  const auto outputs = predict(input);
  result.predictSeconds = secondsSince(timer);
  timer = Clock::now();
  const auto embeddings = output(*outputs, std::string(table::chunkPreEncodeEmbs));
  if (!embeddings) throw Nemotron3Error::inferenceFailed("Missing chunk_pre_encode_embs output");
  result.predictions = floats(*output(*outputs, std::string(table::speakerPreds)));
  result.highResPredictions = floats(*output(*outputs, std::string(table::speakerPreds10ms)));
  result.chunkEmbeddings = floats(*embeddings);
  // Converts valid mel frames to encoder frames, rounded up but not capped as runSplit caps them:
  // 100 mel frames at sub 8 give 13.
  result.chunkLength = chunkLength <= 0 ? 0 : (chunkLength + config.subsamplingFactor - 1) / config.subsamplingFactor;
  result.readbackSeconds = secondsSince(timer);
  return result;
}

Nemotron3Models::Output Nemotron3Models::runSplit(std::span<const float> chunk, int chunkLength,
                                                  const Nemotron3StreamingState& state, const Nemotron3Config& config) {
  if (!packedArray_ || !attnBiasArray_ || !outputMaskArray_ || !preEncodeProjection_) {
    throw Nemotron3Error::invalidState("runSplit called on a non-split configuration");
  }
  requireStateShape(state, config);
  const int E = config.chunkEncFrames(), D = config.preEncoderDims, P = config.packedFrames();
  // The projection must hold exactly projectionRows x D floats before it is mapped as a matrix.
  if (preEncodeProjection_->size() != static_cast<std::size_t>(projectionRows) * static_cast<std::size_t>(D)) {
    throw Nemotron3Error::invalidState("the projection does not fit " + std::to_string(D) + " dimensions");
  }
  auto timer = Clock::now();
  Output result;

  // [E, 1024] (sub mel frames side by side per encoder frame) x [1024, D], one float GEMM.
  using RowMajor = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
  const auto inputCount = static_cast<std::size_t>(E) * projectionRows;
  std::vector<float> padded;
  const float* frames = chunk.data();
  if (chunk.size() < inputCount) {  // a short chunk counts as zero-padded
    padded.assign(inputCount, 0.0f);
    std::copy(chunk.begin(), chunk.end(), padded.begin());
    frames = padded.data();
  }
  result.chunkEmbeddings.resize(static_cast<std::size_t>(E) * D);
  Eigen::Map<RowMajor> product(result.chunkEmbeddings.data(), E, D);
  // Row e of the product is the embedding of encoder frame e. Rows past the valid length are
  // computed too but never packed.
  product.noalias() = Eigen::Map<const RowMajor>(frames, E, projectionRows) *
                      Eigen::Map<const RowMajor>(preEncodeProjection_->data(), projectionRows, D);

  const int A = validChunkFrames(chunkLength, config.subsamplingFactor, E);
  const auto rowBytes = static_cast<std::size_t>(D) * sizeof(float);
  // n counts the filled packed rows. requireStateShape and A <= E keep n at most P, which is
  // spkcacheLen + fifoLen + E. Example: a cache of 10, a FIFO of 5 and A of 13 give n 28, and rows
  // from 28 on are zeroed.
  int n = 0;
  for (int r = 0; r < state.spkcacheLength; ++r, ++n) {
    std::memcpy(row(*packedArray_, n), state.spkcache.data() + static_cast<std::size_t>(r) * D, rowBytes);
  }
  for (int r = 0; r < state.fifoLength; ++r, ++n) {
    std::memcpy(row(*packedArray_, n), state.fifo.data() + static_cast<std::size_t>(r) * D, rowBytes);
  }
  for (int r = 0; r < A; ++r, ++n) {
    std::memcpy(row(*packedArray_, n), result.chunkEmbeddings.data() + static_cast<std::size_t>(r) * D, rowBytes);
  }
  for (int r = n; r < P; ++r) std::memset(row(*packedArray_, r), 0, rowBytes);
  auto* bias = static_cast<float*>(attnBiasArray_->dataPointer());
  auto* mask = static_cast<float*>(outputMaskArray_->dataPointer());
  // Rows below n get bias 0 and mask 1, so they are attended and kept; the rest get maskedBias and
  // mask 0.
  std::fill(bias, bias + n, 0.0f);
  std::fill(bias + n, bias + P, table::maskedBias);
  std::fill(mask, mask + n, 1.0f);
  std::fill(mask + n, mask + P, 0.0f);

  const platform::MLDictionaryFeatureProvider input({
      {std::string(table::packed), platform::MLFeatureValue(packedArray_)},
      {std::string(table::attnBias), platform::MLFeatureValue(attnBiasArray_)},
      {std::string(table::outputMask), platform::MLFeatureValue(outputMaskArray_)},
  });
  result.inputPrepSeconds = secondsSince(timer);
  timer = Clock::now();
  const auto outputs = predict(input);
  result.predictSeconds = secondsSince(timer);
  timer = Clock::now();
  result.predictions = floats(*output(*outputs, std::string(table::speakerPreds)));
  result.highResPredictions = floats(*output(*outputs, std::string(table::speakerPreds10ms)));
  // Reports A, capped at E, as the chunk length, unlike run.
  result.chunkLength = A;
  result.readbackSeconds = secondsSince(timer);
  return result;
}

std::vector<float> Nemotron3Models::floats(const MLMultiArray& array) {
  const auto count = static_cast<std::size_t>(array.count());
  std::vector<float> values(count);
  if (count == 0) return values;
  const auto& shape = array.shape();
  const auto& strides = array.strides();
  const bool float32 = array.dataType() == MLMultiArrayDataType::float32;
  const bool float16 = array.dataType() == MLMultiArrayDataType::float16;
  // leadingOnes holds when every dimension before the last two is 1, so only the rows of the last
  // two dimensions need stride handling.
  bool leadingOnes = shape.size() >= 2;
  for (std::size_t d = 0; d + 2 < shape.size(); ++d) leadingOnes = leadingOnes && shape[d] == 1;
  // The fast path needs float32 or float16 data, a unit last stride and no origin offset. It also
  // needs contiguous storage or padded rows that are at least as wide as the last dimension.
  const bool fast = (float32 || float16) && strides.back() == 1 && array.originOffset() == 0 &&
                    (array.isContiguous() || (leadingOnes && strides[strides.size() - 2] >= shape.back()));
  if (!fast) {
    // Otherwise every element is read one at a time through value(i), which follows any layout.
    for (std::size_t i = 0; i < count; ++i) values[i] = static_cast<float>(array.value(static_cast<std::int64_t>(i)));
    return values;
  }
  std::vector<float> widened;
  const float* source = static_cast<const float*>(array.dataPointer());
  if (float16) {
    // Widens the whole storage, padding included, so row strides still index the widened copy
    // correctly.
    const auto storage = static_cast<std::size_t>(array.storageElementCount());
    widened.resize(storage);
    platform::Float16::toFloats(static_cast<const std::uint16_t*>(array.dataPointer()), widened.data(), storage);
    source = widened.data();
  }
  if (array.isContiguous()) {
    std::copy_n(source, count, values.begin());
    return values;
  }
  // Copies width floats from each row start, rowStride apart, into rows packed tightly one after
  // another.
  const std::int64_t rows = shape.size() >= 2 ? shape[shape.size() - 2] : 1;
  const std::int64_t width = shape.back(), rowStride = strides[strides.size() - 2];
  for (std::int64_t r = 0; r < rows; ++r) {
    std::copy_n(source + r * rowStride, width, values.begin() + r * width);
  }
  return values;
}

}  // namespace quenvox::nemotron3

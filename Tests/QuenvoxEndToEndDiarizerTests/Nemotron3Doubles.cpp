/*
 * Writes test doubles of a Nemotron 3 export: a model bundle whose prediction function computes
 * deterministic speaker probabilities from the rows it is given, plus the silence-embedding and
 * projection files. `writeExport` builds either the split-graph or the monolithic input layout
 * from the config, records each call's inputs in the shared record under its lock, and routes both
 * layouts through `predictionsOf`. Because both layouts derive the same rows and the same context
 * offset from the same cache, FIFO and chunk content, whole and streamed runs can be compared
 * across variants. `smallConfig` shrinks the fast preset's cache and FIFO so that spills and
 * compressions happen, and `speechLikeAudio` makes a deterministic test signal.
 */
#include "Nemotron3Doubles.hpp"

#include <cmath>
#include <cstring>
#include <string>

#include "Platform/NeuralRuntime/MLMultiArray.hpp"
#include "Support/BundleBuilder.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace nemotron3doubles {
namespace {

using platform::MLFeatureValue;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;
using quenvox::nemotron3::Nemotron3Config;

// Row r of a [1, rows, width] float32 array.
const float* rowOf(const MLMultiArray& array, std::int64_t r) {
  // The row is stepped with `strides()[1]`, so padded rows are handled; the storage is read as
  // float32.
  return static_cast<const float*>(array.dataPointer()) + r * array.strides()[1];
}

// Values are copied logically through `value()`, which skips padding and reads any element type.
std::vector<float> floatsOf(const MLMultiArray& array) {
  std::vector<float> values(static_cast<std::size_t>(array.count()));
  for (std::int64_t i = 0; i < array.count(); ++i) values[static_cast<std::size_t>(i)] = static_cast<float>(array.value(i));
  return values;
}

// The two prediction outputs for the given rows of embeddings, `valid` of them meaningful.
std::map<std::string, MLFeatureValue> predictionsOf(const std::vector<const float*>& rows, float context,
                                                    const Nemotron3Config& config, int extraPredRows,
                                                    MLMultiArrayDataType predsType) {
  // Each supplied row r gives x = tanh(0.1 × (its first two values)), and speaker s's logit is 4x
  // + (s mod 4) − 1.5 + context; for example, a row starting 0, 0 gives speaker 0 a logit of −1.5
  // + context.
  const std::int64_t P = config.packedFrames(), N = config.numSpeakers, U = config.upsampleFactor;
  auto preds = MLMultiArray::make({1, P + extraPredRows, N}, predsType);
  auto hires = MLMultiArray::make({1, P * U, N}, MLMultiArrayDataType::float32);
  std::vector<float> rowPreds(static_cast<std::size_t>(P * N), 0.0f);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const float x = std::tanh(0.1f * (rows[r][0] + rows[r][1]));
    for (std::int64_t s = 0; s < N; ++s) {
      const float logit = 4 * x + static_cast<float>(s % 4) - 1.5f + context;
      rowPreds[r * static_cast<std::size_t>(N) + static_cast<std::size_t>(s)] = 1.0f / (1.0f + std::exp(-logit));
    }
  }
  // Only the first P rows are set, through `setValue`, which also handles float16; any extra rows
  // keep whatever `make` created.
  for (std::int64_t i = 0; i < P * N; ++i) preds->setValue(i, rowPreds[static_cast<std::size_t>(i)]);
  auto* high = static_cast<float*>(hires->dataPointer());
  // Each high-rate row r repeats packed row r / U, scaled by 0.95 + 0.005 × (r mod U); a row with
  // r mod U = 2 gets 0.96.
  for (std::int64_t r = 0; r < P * U; ++r) {
    for (std::int64_t s = 0; s < N; ++s) {
      high[r * N + s] = rowPreds[static_cast<std::size_t>((r / U) * N + s)] * (0.95f + 0.005f * static_cast<float>(r % U));
    }
  }
  return {{"speaker_preds", MLFeatureValue(preds)}, {"speaker_preds_10ms", MLFeatureValue(hires)}};
}

}  // namespace

// Writes `floats` copies of 0.25 as raw native-order float bytes.
void writeSilence(const std::filesystem::path& folder, int floats) {
  std::vector<float> values(static_cast<std::size_t>(floats), 0.25f);
  std::string bytes(values.size() * sizeof(float), '\0');
  std::memcpy(bytes.data(), values.data(), bytes.size());
  testsupport::writeFile(folder / "learnable_sil_emb.bin", bytes);
}

// Writes zero weights with 0.5 at index i × 512 + i mod 512 for the first 1024 values of i that
// fit, then copies exactly `bytes` bytes to the file.
void writeProjection(const std::filesystem::path& folder, std::size_t bytes) {
  std::vector<float> weights((bytes + 3) / 4, 0.0f);
  for (std::size_t i = 0; i < 1024 && i * 512 + i % 512 < weights.size(); ++i) weights[i * 512 + i % 512] = 0.5f;
  std::string data(bytes, '\0');
  std::memcpy(data.data(), weights.data(), bytes);
  testsupport::writeFile(folder / "pre_encode_proj_t.bin", data);
}

void writeExport(const std::filesystem::path& folder, const Nemotron3Config& config, const ExportOptions& options) {
  const std::int64_t C = config.chunkMelFrames(), E = config.chunkEncFrames(), P = config.packedFrames();
  const std::int64_t D = config.preEncoderDims, N = config.numSpeakers, M = config.melFeatures;
  const std::int64_t U = config.upsampleFactor;
  // The float16 option tests that the diarizer converts the preds output.
  const auto predsType = options.float16Preds ? MLMultiArrayDataType::float16 : MLMultiArrayDataType::float32;
  std::vector<platform::MLFeatureDescription> outputs{
      testsupport::arrayFeature("speaker_preds", {1, P + options.extraPredRows, N}, predsType),
      testsupport::arrayFeature("speaker_preds_10ms", {1, P * U, N})};
  const auto record = options.record;
  const int extra = options.extraPredRows;
  // A nonzero `failAfterPredictions` switches to the faulty bundle, which fails once that many
  // predictions have run.
  const auto write = [&options](const std::filesystem::path& at, const std::string& name,
                                std::vector<platform::MLFeatureDescription> inputs,
                                std::vector<platform::MLFeatureDescription> outputs, platform::ModelFunction function) {
    if (options.failAfterPredictions) {
      testsupport::writeFaultyBundle(at, name, std::move(inputs), std::move(outputs), std::move(function),
                                     {.failAfterPredictions = options.failAfterPredictions});
    } else {
      testsupport::writeBundle(at, name, std::move(inputs), std::move(outputs), std::move(function));
    }
  };
  if (config.splitGraph) {
    write(
        folder, config.modelFileName,
        {testsupport::arrayFeature("packed", {1, P, D}), testsupport::arrayFeature("attn_bias", {1, 1, 1, P}),
         testsupport::arrayFeature("output_mask", {1, P, 1})},
        outputs, [config, record, extra, predsType](const platform::FunctionModelCall& call) {
          const auto packed = call.input("packed");
          const auto mask = floatsOf(*call.input("output_mask"));
          int valid = 0;
          while (valid < static_cast<int>(mask.size()) && mask[static_cast<std::size_t>(valid)] == 1.0f) ++valid;
          std::vector<const float*> rows;
          for (int r = 0; r < valid; ++r) rows.push_back(rowOf(*packed, r));
          {
            const std::lock_guard guard(record->lock);
            ++record->calls;
            record->packed = floatsOf(*packed);
            record->attnBias = floatsOf(*call.input("attn_bias"));
            record->outputMask = mask;
          }
          // The context offset is 0.001 per valid row beyond the chunk's encoder frames, that is,
          // per cache and FIFO row, the same offset as the monolithic 0.001 × (S + F).
          const int chunkRows = config.chunkEncFrames();
          return predictionsOf(rows, 0.001f * static_cast<float>(std::max(0, valid - chunkRows)), config, extra,
                               predsType);
        });
  } else {
    outputs.push_back(testsupport::arrayFeature("chunk_pre_encode_embs", {1, E, D}));
    write(
        folder, config.modelFileName,
        {testsupport::arrayFeature("chunk", {1, C, M}),
         testsupport::arrayFeature("chunk_lengths", {1}, MLMultiArrayDataType::int32),
         testsupport::arrayFeature("spkcache", {1, config.spkcacheLen, D}),
         testsupport::arrayFeature("spkcache_lengths", {1}, MLMultiArrayDataType::int32),
         testsupport::arrayFeature("fifo", {1, config.fifoLen, D}),
         testsupport::arrayFeature("fifo_lengths", {1}, MLMultiArrayDataType::int32)},
        outputs, [config, record, extra, predsType, E, D](const platform::FunctionModelCall& call) {
          const auto chunk = floatsOf(*call.input("chunk"));
          const auto spkcache = call.input("spkcache");
          const auto fifo = call.input("fifo");
          const int S = static_cast<int>(call.input("spkcache_lengths")->value(0));
          const int F = static_cast<int>(call.input("fifo_lengths")->value(0));
          auto embs = platform::MLMultiArray::make({1, E, D}, platform::MLMultiArrayDataType::float32);
          auto* embValues = static_cast<float*>(embs->dataPointer());
          for (std::int64_t e = 0; e < E; ++e) {
            // Embedding row e samples the flat chunk starting at offset e × 1024, at even
            // positions that wrap within those 1024 values.
            for (std::int64_t d = 0; d < D; ++d) embValues[e * D + d] = chunk[static_cast<std::size_t>(e * 1024 + (2 * d) % 1024)];
          }
          std::vector<const float*> rows;
          // Rows go in the order cache, FIFO, then new embeddings, the same order as the split
          // graph's packed input.
          for (int r = 0; r < S; ++r) rows.push_back(rowOf(*spkcache, r));
          for (int r = 0; r < F; ++r) rows.push_back(rowOf(*fifo, r));
          for (std::int64_t e = 0; e < E; ++e) rows.push_back(embValues + e * D);
          {
            const std::lock_guard guard(record->lock);
            ++record->calls;
            record->chunkLength = static_cast<int>(call.input("chunk_lengths")->value(0));
            record->spkcacheLength = S;
            record->fifoLength = F;
          }
          auto result = predictionsOf(rows, 0.001f * static_cast<float>(S + F), config, extra, predsType);
          result.emplace("chunk_pre_encode_embs", MLFeatureValue(embs));
          return result;
        });
  }
  writeSilence(folder, options.silenceFloats);
  // The projection file is written only for the split graph, and only when asked for.
  if (config.splitGraph && options.withProjection) writeProjection(folder);
}

// The fast preset with a 24-row cache, a 6-row FIFO and an update period of 6, so that ten seconds
// of audio forces spills.
Nemotron3Config smallConfig(bool splitGraph) {
  Nemotron3Config config = Nemotron3Config::fast();
  config.spkcacheLen = 24;
  config.fifoLen = 6;
  config.spkcacheUpdatePeriod = 6;
  config.splitGraph = splitGraph;
  config.modelFileName = splitGraph ? "Small_split.mlmodelc" : "Small.mlmodelc";
  return config;
}

std::vector<float> speechLikeAudio(std::size_t samples) {
  std::vector<float> audio(samples);
  for (std::size_t i = 0; i < samples; ++i) {
    const double t = static_cast<double>(i) / 16000.0;
    // At 16 kHz, a 0.3 × (1 + sin 2.1t) envelope (0 to 0.6) over a sine whose frequency term, 200
    // + 150t, rises with t.
    audio[i] = static_cast<float>(0.3 * (1.0 + std::sin(2.1 * t)) * std::sin(2 * M_PI * (200 + 150 * t) * t));
  }
  return audio;
}

}  // namespace nemotron3doubles

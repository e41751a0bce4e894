/*
 * Projects batches of 256-value embeddings to 128-value rho rows through the rho model. transform
 * first checks every row's length, then runs a best-effort warm-up on a zeroed pooled buffer, then
 * cuts the input into slices of at most maxBatchSize. transformBatch copies each slice into a
 * fresh [count, 256] float32 array, runs the prediction and reads the result back as doubles. The
 * single-embedding overload wraps its vector and goes through the same path. warmupLock is
 * process-wide, so warm-ups of all instances run one at a time.
 */
#include "Quenvox/Diarizer/Offline/Extraction/PLDATransform.hpp"

#include <cmath>
#include <cstring>
#include <mutex>
#include <string>

#include "Quenvox/Diarizer/Offline/Core/OfflineDiarizationError.hpp"
#include "Quenvox/Diarizer/Offline/Core/OfflineModelArrays.hpp"
#include "Quenvox/Shared/ZeroCopyDiarizerFeatureProvider.hpp"

namespace quenvox {

namespace {

using platform::MLMultiArrayDataType;

// Warm-ups of copies share one pooled buffer, so they take turns.
std::mutex warmupLock;

}  // namespace

PLDATransform::PLDATransform(std::shared_ptr<const platform::MLModel> pldaRhoModel, std::vector<double> psi)
    : pldaRhoModel_(std::move(pldaRhoModel)),
      psi_(std::move(psi)),
      memoryOptimizer_(std::make_shared<ANEMemoryOptimizer>()),
      logger_("OfflinePLDA") {}

std::vector<std::vector<double>> PLDATransform::transform(const std::vector<std::vector<float>>& embeddings,
                                                          const platform::CancellationToken& cancellation) const {
  if (embeddings.empty()) return {};
  for (const auto& row : embeddings) {
    // All rows are checked before any prediction, so a wrong length at any index throws before a
    // single batch is produced.
    if (static_cast<std::int64_t>(row.size()) != embeddingDimension) {
      throw OfflineDiarizationError::invalidConfiguration("Expected " + std::to_string(embeddingDimension) +
                                                          "-dim embeddings, got " + std::to_string(row.size()));
    }
  }
  // A failed warm-up is only logged; the real batches still run and raise their own errors.
  try {
    performWarmup();
  } catch (const std::exception& error) {
    // Platform errors carry a localized description; any other exception falls back to what().
    const auto* described = dynamic_cast<const platform::Error*>(&error);
    logger_.debug(std::string("PLDA warmup skipped due to error: ") +
                  (described ? described->localizedDescription() : error.what()));
  }
  std::vector<std::vector<double>> rows;
  rows.reserve(embeddings.size());
  // For 70 embeddings the slices are [0,32), [32,64) and [64,70). The token is checked before each
  // slice, and a cancellation drops the rows already computed.
  for (std::size_t begin = 0; begin < embeddings.size(); begin += maxBatchSize) {
    cancellation.throwIfCancelled();
    const std::size_t end = std::min(embeddings.size(), begin + static_cast<std::size_t>(maxBatchSize));
    auto batch = transformBatch(embeddings, begin, end);
    for (auto& row : batch) rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<double> PLDATransform::transform(const std::vector<float>& embedding,
                                             const platform::CancellationToken& cancellation) const {
  if (static_cast<std::int64_t>(embedding.size()) != embeddingDimension) {
    throw OfflineDiarizationError::invalidConfiguration("Expected " + std::to_string(embeddingDimension) +
                                                        "-dim embedding, got " + std::to_string(embedding.size()));
  }
  // The length was already checked here, so the batch call yields exactly one row.
  auto rows = transform(std::vector<std::vector<float>>{embedding}, cancellation);
  return rows.empty() ? std::vector<double>{} : std::move(rows.front());
}

std::vector<std::vector<double>> PLDATransform::transformBatch(const std::vector<std::vector<float>>& embeddings,
                                                               std::size_t begin, std::size_t end) const {
  const auto count = static_cast<std::int64_t>(end - begin);
  if (count <= 0) return {};
  // Calls from transform never exceed maxBatchSize, since each slice ends at most at begin + 32.
  if (count > maxBatchSize) {
    throw OfflineDiarizationError::invalidBatchSize("PldaRho batch size must be <= " + std::to_string(maxBatchSize) +
                                                    ", got " + std::to_string(count));
  }
  auto input = memoryOptimizer_->createAlignedArray({count, embeddingDimension}, MLMultiArrayDataType::float32);
  for (std::int64_t i = 0; i < count; ++i) {
    // Row i starts at element i * 256 of the flat input.
    memoryOptimizer_->optimizedCopy(embeddings[begin + static_cast<std::size_t>(i)], *input, i * embeddingDimension,
                                    false);
  }
  const ZeroCopyDiarizerFeatureProvider provider({{"embedding", platform::MLFeatureValue(input)}});
  const auto output = pldaRhoModel_->prediction(provider);
  const auto rho = offline::outputArray(*output, "rho");
  if (!rho) throw OfflineDiarizationError::processingFailed("PldaRho model did not produce rho output");
  // Read only what is there: a "rho" of another size or element type is refused.
  const auto values = offline::floatValues(*rho, count * rhoDimension);
  if (!values) {
    throw OfflineDiarizationError::processingFailed("PldaRho output holds " + std::to_string(rho->count()) +
                                                    " values, expected " + std::to_string(count * rhoDimension) +
                                                    " float32 values");
  }
  std::vector<std::vector<double>> rows(static_cast<std::size_t>(count));
  for (std::int64_t i = 0; i < count; ++i) {
    // Row i of the flat output spans elements i * 128 up to (i + 1) * 128, widened to double.
    const auto first = values->begin() + i * rhoDimension;
    rows[static_cast<std::size_t>(i)].assign(first, first + rhoDimension);
  }
  return rows;
}

void PLDATransform::performWarmup() const {
  std::lock_guard guard(warmupLock);
  // The buffer is pooled under a name keyed by the dimension and may hold earlier contents, so it
  // is zeroed, and the lock covers the whole prediction; the output is discarded.
  auto buffer = memoryOptimizer_->getPooledBuffer("offline_plda_warmup_embedding_" + std::to_string(embeddingDimension),
                                                  {1, embeddingDimension}, MLMultiArrayDataType::float32);
  std::memset(buffer->dataPointer(), 0, buffer->storageByteCount());
  const ZeroCopyDiarizerFeatureProvider provider({{"embedding", platform::MLFeatureValue(buffer)}});
  (void)pldaRhoModel_->prediction(provider);
}

double PLDATransform::score(const std::vector<double>& a, const std::vector<double>& b) const {
  if (static_cast<std::int64_t>(a.size()) != rhoDimension || a.size() != b.size()) return 0;
  double dot = 0, p = 0, q = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    dot += a[i] * b[i];
    p += a[i] * a[i];
    q += b[i] * b[i];
  }
  // If either norm is zero the product is zero, and 0 is returned instead of dividing.
  const double denominator = std::sqrt(p) * std::sqrt(q);
  return denominator > 0 ? dot / denominator : 0;
}

}  // namespace quenvox

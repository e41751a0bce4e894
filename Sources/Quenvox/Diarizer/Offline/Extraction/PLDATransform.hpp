#pragma once

#include <memory>
#include <vector>

#include "Platform/Concurrency/CancellationToken.hpp"
#include "Platform/NeuralRuntime/MLModel.hpp"
#include "Quenvox/Shared/ANEMemoryOptimizer.hpp"
#include "Quenvox/Shared/AppLogger.hpp"

namespace quenvox {

// Projects 256-value speaker embeddings to 128-value PLDA features with the projection model
// ("embedding" [B, 256] in, "rho" B x 128 out), in batches of at most 32, and carries psi, the
// across-speaker variances VBx reads. Copies share the model and the buffer pool.
class PLDATransform {
 public:
  static constexpr std::int64_t embeddingDimension = 256;
  static constexpr std::int64_t rhoDimension = 128;
  static constexpr std::int64_t maxBatchSize = 32;

  PLDATransform(std::shared_ptr<const platform::MLModel> pldaRhoModel, std::vector<double> psi);

  const std::vector<double>& psi() const { return psi_; }
  const std::vector<double>& phiParameters() const { return psi_; }

  // Rho rows in input order; an empty input runs no model. Every row is checked before the
  // warm-up. Throws OfflineDiarizationError (invalidConfiguration for a row of another length,
  // processingFailed for a missing or mis-sized "rho"), the model's errors, and
  // platform::CancellationError when the token is cancelled before a batch.
  std::vector<std::vector<double>> transform(const std::vector<std::vector<float>>& embeddings,
                                             const platform::CancellationToken& cancellation = {}) const;
  std::vector<double> transform(const std::vector<float>& embedding,
                                const platform::CancellationToken& cancellation = {}) const;

  // Cosine of two 128-value rows; 0 for other lengths or a zero vector.
  double score(const std::vector<double>& a, const std::vector<double>& b) const;

 private:
  std::vector<std::vector<double>> transformBatch(const std::vector<std::vector<float>>& embeddings, std::size_t begin,
                                                  std::size_t end) const;
  void performWarmup() const;

  std::shared_ptr<const platform::MLModel> pldaRhoModel_;
  std::vector<double> psi_;
  std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer_;
  AppLogger logger_;
};

}  // namespace quenvox

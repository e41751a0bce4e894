#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "Quenvox/Diarizer/Offline/Clustering/SpeakerCountConstraints.hpp"
#include "Quenvox/Diarizer/Offline/Core/OfflineDiarizerConfig.hpp"
#include "Quenvox/Diarizer/Offline/Core/VBxOutput.hpp"
#include "Quenvox/Shared/AppLogger.hpp"

namespace quenvox {

// Variational-Bayes refinement of the agglomerative clusters on PLDA features: a mixture of
// speaker models with diagonal across-speaker covariance phi (the PLDA psi) and identity
// within-speaker covariance, warm-started from the initial cluster ids.
class VBxClustering {
 public:
  struct CoreResult {
    std::vector<double> gamma;  // T x S, row-major
    std::vector<double> pi;     // S
    std::vector<double> elbos;
  };

  // Of the PLDA transform only its psi is read, so that is what the clustering takes.
  VBxClustering(OfflineDiarizerConfig config, std::vector<double> psi, AppLogger logger = AppLogger("OfflineVBx"))
      : config_(std::move(config)), psi_(std::move(psi)), logger_(std::move(logger)) {}

  // Never fails. Rows of another length than the first, and more initial ids than rows, are
  // refused with an error log and the empty result, since they cannot be laid out as a matrix.
  VBxOutput refine(const std::vector<std::vector<double>>& rhoFeatures,
                   const std::vector<std::int64_t>& initialClusters) const;

  // The VB core on flat row-major arrays (features T x D, initialGamma T x S). Throws
  // ASRError::processingFailed when T, S or D does not fit a signed 32-bit integer.
  static CoreResult runVBx(const std::vector<double>& features, std::int64_t frameCount, std::int64_t dimension,
                           std::vector<double> phi, std::vector<double> initialGamma, std::int64_t speakerCount,
                           std::int64_t maxIterations, double epsilon, double Fa, double Fb, double initSmoothing);

  // Re-clusters with seeded k-means when the speaker count lies outside the bounds.
  static VBxOutput applyConstraints(const VBxOutput& output, const std::vector<std::vector<double>>& trainingEmbeddings,
                                    const std::optional<SpeakerCountConstraints>& constraints);

 private:
  OfflineDiarizerConfig config_;
  std::vector<double> psi_;
  AppLogger logger_;
};

}  // namespace quenvox

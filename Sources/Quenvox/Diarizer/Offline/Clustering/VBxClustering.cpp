/*
 * Refines initial cluster labels with variational Bayes. refine checks that the feature rows form
 * a T x D matrix, builds one-hot warm-start responsibilities from the initial ids, and calls
 * runVBx. runVBx alternates between speaker-model posteriors and per-frame responsibilities until
 * the ELBO settles. Its responsibilities, argmax labels, mixture weights and ELBO trace become the
 * VBxOutput. applyConstraints is a separate static step: when the cluster count lies outside the
 * speaker bounds, it replaces the labels and centroids with the lowest-inertia result of ten
 * seeded k-means runs.
 */
#include "Quenvox/Diarizer/Offline/Clustering/VBxClustering.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <string>

#include <Eigen/Core>
#include <fmt/format.h>

#include "Quenvox/ASR/Shared/ASRError.hpp"
#include "Quenvox/Diarizer/Offline/Clustering/KMeansClustering.hpp"
#include "Quenvox/Shared/DecimalText.hpp"

namespace quenvox {

namespace {

using Matrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using Vector = Eigen::VectorXd;
using MatrixMap = Eigen::Map<Matrix>;
using ConstMatrixMap = Eigen::Map<const Matrix>;

// ln(2π), the per-dimension constant of a standard Gaussian log-density.
constexpr double ln2Pi = 1.8378770664093453;

const AppLogger& constraintLogger() {
  static const AppLogger logger("OfflineVBx");
  return logger;
}

// Only values above the int32 maximum throw, and the name is placed in the message.
void checkRange(std::int64_t value, const char* name) {
  if (value > std::numeric_limits<std::int32_t>::max()) {
    throw ASRError::processingFailed(std::string(name) + " exceeds supported range");
  }
}

// Divides a row by its sum, or makes it uniform when the sum is not positive and finite.
template <class Row>
void normaliseOrUniform(Row&& row, double speakers) {
  // The sum must be positive and finite, so an all-zero or NaN row becomes 1/S in each slot
  // instead of a division by zero.
  const double sum = row.sum();
  if (sum > 0 && std::isfinite(sum)) {
    row /= sum;
  } else {
    row.setConstant(1.0 / speakers);
  }
}

// Ties keep the lowest index. An empty row gives 0.
std::int64_t argmax(const std::vector<double>& row) {
  std::size_t best = 0;
  for (std::size_t j = 1; j < row.size(); ++j) {
    if (row[j] > row[best]) best = j;
  }
  return static_cast<std::int64_t>(best);
}

}  // namespace

VBxClustering::CoreResult VBxClustering::runVBx(const std::vector<double>& features, std::int64_t frameCount,
                                                std::int64_t dimension, std::vector<double> phi,
                                                std::vector<double> initialGamma, std::int64_t speakerCount,
                                                std::int64_t maxIterations, double epsilon, double Fa, double Fb,
                                                double initSmoothing) {
  checkRange(frameCount, "VBx frame count");
  checkRange(speakerCount, "VBx speaker count");
  checkRange(dimension, "VBx feature dimension");
  const Eigen::Index T = frameCount, S = speakerCount, D = dimension;
  const double speakers = static_cast<double>(S);

  // gamma is a view onto initialGamma's storage. Every update below writes into that vector, which
  // is moved out as the result.
  MatrixMap gamma(initialGamma.data(), T, S);
  // Softmax sharpening: the row is scaled, shifted by its maximum so exp cannot overflow,
  // exponentiated and normalised. Example with 7 and one-hot [1, 0]: [7, 0], then [0, -7], then
  // about [0.99909, 0.00091]. A negative initSmoothing skips it.
  if (initSmoothing >= 0) {
    for (Eigen::Index t = 0; t < T; ++t) {
      auto row = gamma.row(t);
      row *= initSmoothing;
      row = (row.array() - row.maxCoeff()).exp().matrix();
      normaliseOrUniform(row, speakers);
    }
  }
  // Renormalises every row again, so rows that skipped smoothing also sum to one.
  for (Eigen::Index t = 0; t < T; ++t) normaliseOrUniform(gamma.row(t), speakers);

  Vector pi = Vector::Constant(S, 1.0 / speakers);
  // The map is a view, so the 1e-12 floor applied to phi just below is also seen through
  // phiVector.
  Eigen::Map<Vector> phiVector(phi.data(), D);
  for (auto& value : phi) {
    if (value <= 1e-12) value = 1e-12;
  }
  const Vector sqrtPhi = phiVector.array().sqrt();
  const ConstMatrixMap X(features.data(), T, D);
  // Y scales each feature column by sqrt(phi_d). G(t) = -0.5(|x_t|² + D ln 2π) is each frame's
  // log-density under a standard Gaussian.
  const Matrix Y = X * sqrtPhi.asDiagonal();
  const Vector G = -0.5 * (X.rowwise().squaredNorm().array() + static_cast<double>(D) * ln2Pi);

  // Working arrays, allocated once for every iteration.
  Matrix invL(S, D), alpha(S, D), logp(T, S);
  Vector N(S), Q(S), lpi(S), frameLikelihood(T);
  const double ratio = Fa / Fb;
  std::vector<double> elbos;
  for (std::int64_t iteration = 0; iteration < maxIterations; ++iteration) {
    // N(s) is the soft frame count of speaker s, the column sum of gamma.
    N.noalias() = gamma.transpose() * Vector::Ones(T);
    for (Eigen::Index s = 0; s < S; ++s) {
      for (Eigen::Index d = 0; d < D; ++d) {
        // invL(s, d) = 1 / (1 + Fa/Fb · N_s · phi_d) is the posterior variance of speaker s in
        // dimension d. Near-zero denominators are capped at 1e12.
        const double x = (ratio * N(s)) * phiVector(d) + 1.0;
        invL(s, d) = x <= 1e-12 ? 1e12 : 1.0 / x;
      }
    }
    // Posterior means: alpha = Fa/Fb · invL ⊙ (gammaᵀ Y).
    alpha.noalias() = gamma.transpose() * Y;
    alpha = (ratio * invL.array() * alpha.array()).matrix();
    // Q(s) = Σ_d phi_d (alpha² + invL), the expected squared norm of the speaker model, used as
    // the quadratic penalty in logp.
    Q.noalias() = (alpha.array().square() + invL.array()).matrix() * phiVector;
    logp.noalias() = Y * alpha.transpose();
    // logp(t, s) = Fa · (Y_t·alpha_s − Q_s/2 + G_t).
    logp = (Fa * ((logp.rowwise() - 0.5 * Q.transpose()).colwise() + G).array()).matrix();
    // Weights are floored at 1e-8 so an emptied speaker gets log 1e-8 instead of −inf.
    lpi = pi.array().max(1e-8).log().matrix();
    // Log-sum-exp per frame gives the new responsibilities, and frameLikelihood(t) = log Σ_s
    // exp(logp + log pi). A degenerate row falls back to uniform with just the maximum as its
    // likelihood.
    for (Eigen::Index t = 0; t < T; ++t) {
      auto row = gamma.row(t);
      row = logp.row(t) + lpi.transpose();
      const double m = row.maxCoeff();
      row = (row.array() - m).exp().matrix();
      const double z = row.sum();
      if (z > 0 && std::isfinite(z)) {
        row /= z;
        frameLikelihood(t) = m + std::log(z);
      } else {
        row.setConstant(1.0 / speakers);
        frameLikelihood(t) = m;
      }
    }
    // The new weights are the normalised column sums of the updated responsibilities.
    pi.noalias() = gamma.transpose() * Vector::Ones(T);
    const double total = pi.sum();
    if (total > 0 && std::isfinite(total)) {
      pi /= total;
    } else {
      pi.setConstant(1.0 / speakers);
    }
    // ELBO: the frame log-likelihoods plus Fb/2 · (Σ log invL − Σ invL − |alpha|² + S·D), the
    // speaker-model divergence term.
    const double elbo = frameLikelihood.sum() + (Fb * 0.5) * (invL.array().log().sum() - invL.sum() -
                                                              alpha.squaredNorm() + speakers * static_cast<double>(D));
    elbos.push_back(elbo);
    // Stops once two successive ELBOs differ by less than epsilon. With maxIterations ≤ 0 the loop
    // never runs, so gamma stays the smoothed warm start, pi stays uniform and elbos stays empty.
    if (elbos.size() >= 2 && std::abs(elbo - elbos[elbos.size() - 2]) < epsilon) break;
  }
  return {std::move(initialGamma), std::vector<double>(pi.data(), pi.data() + S), std::move(elbos)};
}

VBxOutput VBxClustering::refine(const std::vector<std::vector<double>>& rhoFeatures,
                                const std::vector<std::int64_t>& initialClusters) const {
  VBxOutput empty;
  // No rows gives the default VBxOutput.
  if (rhoFeatures.empty()) return empty;
  const std::size_t D = rhoFeatures.front().size();
  if (D == 0) {
    logger_.error("VBx received empty feature vectors");
    return empty;
  }
  const std::size_t T = rhoFeatures.size();
  for (std::size_t t = 0; t < T; ++t) {
    if (rhoFeatures[t].size() != D) {
      logger_.error(fmt::format("VBx feature row {} has {} values, expected {}", t, rhoFeatures[t].size(), D));
      return empty;
    }
  }
  // Fewer ids than rows is allowed. The remaining rows start all zero and become uniform once
  // runVBx normalises them.
  if (initialClusters.size() > T) {
    logger_.error(fmt::format("VBx received {} initial clusters for {} feature rows", initialClusters.size(), T));
    return empty;
  }

  // A psi of another length is replaced by all ones.
  std::vector<double> phi = psi_;
  if (phi.size() != D) {
    logger_.warning("PLDA psi dimension (" + std::to_string(phi.size()) + ") mismatches rho dimension (" +
                    std::to_string(D) + "); falling back to identity");
    phi.assign(D, 1.0);
  }
  // S is the number of distinct ids, at least 1. Ids are then clamped into [0, S−1]: for ids {0,
  // 1, 4}, S is 3 and id 4 fills column 2.
  std::map<std::int64_t, std::int64_t> histogram;
  for (const auto id : initialClusters) ++histogram[id];
  const auto S = std::max<std::size_t>(1, histogram.size());
  std::string histogramText = "[";
  for (const auto& [id, count] : histogram) {
    histogramText += (histogramText.size() > 1 ? ", " : "") + std::to_string(id) + ": " + std::to_string(count);
  }
  logger_.debug("VBx warm start clusters: " + std::to_string(S) + " histogram: " + histogramText + "]");

  std::vector<double> X;
  X.reserve(T * D);
  for (const auto& row : rhoFeatures) X.insert(X.end(), row.begin(), row.end());
  std::vector<double> initialGamma(T * S, 0.0);
  // Without ids every row starts uniform.
  if (initialClusters.empty()) {
    std::fill(initialGamma.begin(), initialGamma.end(), 1.0 / static_cast<double>(S));
  } else {
    for (std::size_t j = 0; j < initialClusters.size(); ++j) {
      const auto c = std::clamp<std::int64_t>(initialClusters[j], 0, static_cast<std::int64_t>(S) - 1);
      initialGamma[j * S + static_cast<std::size_t>(c)] = 1.0;
    }
  }

  // runVBx takes its arrays by value, so initialGamma here keeps the unsmoothed warm start. The
  // fallback below reuses it with uniform weights and no ELBOs.
  CoreResult core;
  try {
    core = runVBx(X, static_cast<std::int64_t>(T), static_cast<std::int64_t>(D), phi, initialGamma,
                  static_cast<std::int64_t>(S), config_.vbx.maxIterations, config_.vbx.convergenceTolerance,
                  config_.clustering.warmStartFa, config_.clustering.warmStartFb, 7.0);
  } catch (const platform::Error& error) {
    logger_.error("VBx failed to prepare BLAS arguments: " + error.localizedDescription());
    core = {std::move(initialGamma), std::vector<double>(S, 1.0 / static_cast<double>(S)), {}};
  }

  VBxOutput output;
  output.gamma.reserve(T);
  std::vector<std::int64_t> hard;
  hard.reserve(T);
  // Splits the flat T x S responsibilities into rows and takes each row's argmax as its hard
  // label.
  for (std::size_t t = 0; t < T; ++t) {
    output.gamma.emplace_back(core.gamma.begin() + static_cast<std::ptrdiff_t>(t * S),
                              core.gamma.begin() + static_cast<std::ptrdiff_t>((t + 1) * S));
    hard.push_back(argmax(output.gamma.back()));
  }
  if (core.pi.empty()) {
    logger_.debug("VBx mixture weights unavailable");
  } else {
    const auto [low, high] = std::minmax_element(core.pi.begin(), core.pi.end());
    logger_.debug("VBx mixture weights \u2013 min: " + decimalText(*low) + ", max: " + decimalText(*high) +
                  ", count: " + std::to_string(S));
  }
  output.pi = std::move(core.pi);
  output.hardClusters = {std::move(hard)};
  // numClusters stays S even when some weights end up negligible.
  output.numClusters = static_cast<std::int64_t>(S);
  output.elbos = std::move(core.elbos);
  return output;
}

VBxOutput VBxClustering::applyConstraints(const VBxOutput& output,
                                          const std::vector<std::vector<double>>& trainingEmbeddings,
                                          const std::optional<SpeakerCountConstraints>& constraints) {
  // Without constraints the output is returned unchanged.
  if (!constraints) return output;
  const std::int64_t min = constraints->minSpeakers, max = constraints->maxSpeakers;
  const std::int64_t assigned = output.assignedClusterCount();
  // The assigned count decides when it already lies outside the bounds; otherwise the active count
  // is checked. Example: bounds [2, 3] with 4 assigned clusters gives count 4 and target 3.
  const std::int64_t count = (assigned < min || assigned > max) ? assigned : output.activeClusterCount();
  if (count >= min && count <= max) return output;
  const std::int64_t target = count < min ? min : max;
  constraintLogger().info("Speaker count " + std::to_string(count) + " outside bounds [" + std::to_string(min) + ", " +
                          std::to_string(max) + "]; re-clustering to " + std::to_string(target));

  KMeansClustering::Result chosen;
  // Seeds 0 to 9 are each scored by the squared distance of every normalised embedding to its
  // centroid, and the lowest inertia wins, with the earliest seed winning ties. When target ≥ the
  // number of embeddings, k-means returns one cluster per embedding, so a single run suffices.
  if (target < static_cast<std::int64_t>(trainingEmbeddings.size())) {
    const auto scaled = KMeansClustering::normalizeEmbeddings(trainingEmbeddings);
    double bestInertia = std::numeric_limits<double>::max();
    bool found = false;
    for (std::uint64_t seed = 0; seed < 10; ++seed) {
      auto run = KMeansClustering::clusterWithCentroids(trainingEmbeddings, target, 100, seed);
      double inertia = 0;
      for (std::size_t i = 0; i < scaled.size() && i < run.clusters.size(); ++i) {
        const auto c = run.clusters[i];
        if (c < 0 || c >= static_cast<std::int64_t>(run.centroids.size())) continue;
        const auto& centroid = run.centroids[static_cast<std::size_t>(c)];
        if (centroid.size() != scaled[i].size()) {
          inertia += std::numeric_limits<double>::max();
          continue;
        }
        for (std::size_t d = 0; d < centroid.size(); ++d) {
          const double difference = scaled[i][d] - centroid[d];
          inertia += difference * difference;
        }
      }
      if (inertia < bestInertia) {
        bestInertia = inertia;
        chosen = std::move(run);
        found = true;
      }
    }
    if (!found) chosen = KMeansClustering::clusterWithCentroids(trainingEmbeddings, target, 100, 0);
  } else {
    chosen = KMeansClustering::clusterWithCentroids(trainingEmbeddings, target, 100, 0);
  }
  // The copy keeps VBx's gamma, pi and ELBOs. Only labels, centroids and count change, and
  // originalClusterCount records the count that was out of bounds.
  VBxOutput adjusted = output;
  adjusted.hardClusters = {std::move(chosen.clusters)};
  adjusted.centroids = std::move(chosen.centroids);
  adjusted.numClusters = target;
  adjusted.wasAdjusted = true;
  adjusted.originalClusterCount = count;
  return adjusted;
}

}  // namespace quenvox

/*
 * Stateless steps of the offline clustering stage. First finite embeddings are selected. Centroids
 * come from adjusted k-means output, VBx responsibilities or plain labels. Each embedding is then
 * assigned the centroid with the highest cosine score. Those labels are laid out as a chunk x
 * local-speaker table and as public chunk records. Finally the embeddings and their labels are
 * written out as JSON.
 */
#include "Quenvox/Diarizer/Offline/Core/OfflineClusteringStage.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "Quenvox/Diarizer/Offline/Core/OfflineDiarizationError.hpp"

namespace quenvox::OfflineClusteringStage {

namespace {

// The vector scaled to unit length unless its sum of squares is not positive.
std::vector<double> unitLength(const std::vector<double>& vector) {
  // A zero vector, or one whose sum is NaN, comes back unchanged, since !(sum > 0) catches both.
  double sum = 0;
  for (const double value : vector) sum += value * value;
  if (!(sum > 0)) return vector;
  const double scale = 1.0 / std::sqrt(sum);
  std::vector<double> scaled(vector.size());
  for (std::size_t i = 0; i < vector.size(); ++i) scaled[i] = vector[i] * scale;
  return scaled;
}

// True for an empty range.
template <class Values>
bool allFinite(const Values& values) {
  return std::all_of(values.begin(), values.end(), [](auto value) { return std::isfinite(value); });
}

}  // namespace

// Example: cluster 0 gives "S1" and cluster 2 gives "S3".
std::string speakerId(std::int64_t cluster) { return cluster < 0 ? std::string() : fmt::format("S{}", cluster + 1); }

std::vector<std::size_t> selectTrainingEmbeddings(const std::vector<TimedEmbedding>& timed) {
  std::vector<std::size_t> indices;
  for (std::size_t i = 0; i < timed.size(); ++i) {
    // Only embedding256 is checked; rho128 is not.
    if (allFinite(timed[i].embedding256)) indices.push_back(i);
  }
  if (indices.empty()) throw OfflineDiarizationError::noSpeechDetected();
  return indices;
}

Rows computeCentroidsFromClusters(const Rows& embeddings, const std::vector<std::int64_t>& clusters) {
  // Mismatched lengths give no centroids.
  if (embeddings.empty() || embeddings.size() != clusters.size()) return {};
  // The map orders centroids by ascending label, so a centroid's index is its label's rank.
  // Example: labels {3, 1, 3} give [mean of label 1, mean of label 3].
  std::map<std::int64_t, std::pair<std::vector<double>, std::int64_t>> sums;
  for (std::size_t i = 0; i < embeddings.size(); ++i) {
    // A cluster's sum takes the length of its first row. Later rows add only the overlapping
    // prefix but still count.
    auto [entry, inserted] = sums.try_emplace(clusters[i], std::vector<double>(embeddings[i].size(), 0.0), 0);
    auto& [sum, count] = entry->second;
    for (std::size_t d = 0; d < sum.size() && d < embeddings[i].size(); ++d) sum[d] += embeddings[i][d];
    ++count;
  }
  Rows centroids;
  for (auto& [label, entry] : sums) {
    auto& [sum, count] = entry;
    for (auto& value : sum) value /= static_cast<double>(count);
    centroids.push_back(std::move(sum));
  }
  return centroids;
}

Rows computeCentroids(const Rows& trainingEmbeddings, const VBxOutput& vbxOutput,
                      const std::vector<std::int64_t>& initialClusters) {
  if (trainingEmbeddings.empty()) return {};
  const std::size_t d = trainingEmbeddings.front().size();
  // Priority: adjusted k-means centroids, then responsibility-weighted means, then plain label
  // means.
  if (vbxOutput.wasAdjusted && !vbxOutput.centroids.empty()) return vbxOutput.centroids;
  if (!vbxOutput.gamma.empty() && !vbxOutput.pi.empty()) {
    std::vector<std::size_t> active;
    // Only clusters whose weight exceeds activeClusterEpsilon get a centroid, in index order. The
    // centroid index is therefore a rank among active clusters, not the VBx cluster index.
    for (std::size_t j = 0; j < vbxOutput.pi.size(); ++j) {
      if (vbxOutput.pi[j] > VBxOutput::activeClusterEpsilon) active.push_back(j);
    }
    if (!active.empty()) {
      Rows centroids;
      const std::size_t rows = std::min(trainingEmbeddings.size(), vbxOutput.gamma.size());
      for (const auto j : active) {
        std::vector<double> sum(d, 0.0);
        double total = 0;
        for (std::size_t t = 0; t < rows; ++t) {
          const auto& row = vbxOutput.gamma[t];
          // Missing, zero, negative and NaN weights are skipped. Example: rows [1, 0] and [0, 1]
          // with weights 0.75 and 0.25 give [0.75, 0.25].
          const double w = j < row.size() ? row[j] : 0.0;
          if (!(w > 0)) continue;
          for (std::size_t k = 0; k < d && k < trainingEmbeddings[t].size(); ++k) sum[k] += w * trainingEmbeddings[t][k];
          total += w;
        }
        // With no positive weight the centroid stays all zero.
        if (total > 0) {
          for (auto& value : sum) value /= total;
        }
        centroids.push_back(std::move(sum));
      }
      return centroids;
    }
  }
  return computeCentroidsFromClusters(trainingEmbeddings, initialClusters);
}

// One centroid: the mean of all vectors, sized by the first.
Rows computeFallbackCentroids(const Rows& vectors) {
  if (vectors.empty()) return {};
  std::vector<double> mean(vectors.front().size(), 0.0);
  for (const auto& vector : vectors) {
    for (std::size_t d = 0; d < mean.size() && d < vector.size(); ++d) mean[d] += vector[d];
  }
  const double scale = 1.0 / static_cast<double>(vectors.size());
  for (auto& value : mean) value *= scale;
  return {mean};
}

// Cosine similarities, one row per embedding and one column per centroid. A pair with differing
// lengths, or an empty embedding, scores 0.
Rows centroidScores(const Rows& embeddingFeatures, const Rows& centroids) {
  Rows scaledCentroids;
  scaledCentroids.reserve(centroids.size());
  for (const auto& centroid : centroids) scaledCentroids.push_back(unitLength(centroid));
  Rows scores;
  scores.reserve(embeddingFeatures.size());
  for (const auto& embedding : embeddingFeatures) {
    const auto scaled = unitLength(embedding);
    std::vector<double> row(centroids.size(), 0.0);
    for (std::size_t j = 0; j < scaledCentroids.size(); ++j) {
      if (scaled.empty() || scaled.size() != scaledCentroids[j].size()) continue;
      double dot = 0;
      for (std::size_t k = 0; k < scaled.size(); ++k) dot += scaled[k] * scaledCentroids[j][k];
      row[j] = dot;
    }
    scores.push_back(std::move(row));
  }
  return scores;
}

std::vector<std::int64_t> assignEmbeddings(const Rows& embeddingFeatures, const Rows& centroids) {
  if (embeddingFeatures.empty()) return {};
  // Without centroids every embedding goes to cluster 0.
  if (centroids.empty()) return std::vector<std::int64_t>(embeddingFeatures.size(), 0);
  std::vector<std::int64_t> assignments;
  for (const auto& row : centroidScores(embeddingFeatures, centroids)) {
    // Strict > keeps the lowest index on ties, and a row of NaN scores gives 0.
    double best = -std::numeric_limits<double>::infinity();
    std::int64_t index = 0;
    for (std::size_t j = 0; j < row.size(); ++j) {
      if (row[j] > best) {
        best = row[j];
        index = static_cast<std::int64_t>(j);
      }
    }
    assignments.push_back(index);
  }
  return assignments;
}

std::vector<std::vector<std::int64_t>> buildChunkAssignments(const SegmentationOutput& segmentation,
                                                             const std::vector<TimedEmbedding>& timedEmbeddings,
                                                             const std::vector<std::int64_t>& assignments,
                                                             std::int64_t clusterCount) {
  // Negative counts are treated as zero.
  const auto chunks = std::max<std::int64_t>(0, segmentation.numChunks);
  const auto speakers = std::max<std::int64_t>(0, segmentation.numSpeakers);
  std::vector<std::vector<std::int64_t>> table(static_cast<std::size_t>(chunks),
                                               std::vector<std::int64_t>(static_cast<std::size_t>(speakers), noCluster));
  for (std::size_t i = 0; i < std::min(timedEmbeddings.size(), assignments.size()); ++i) {
    const auto chunk = timedEmbeddings[i].chunkIndex, speaker = timedEmbeddings[i].speakerIndex;
    const auto a = assignments[i];
    // Out-of-range chunks, speakers or labels are skipped, leaving noCluster in their slots. A
    // later embedding for the same slot overwrites an earlier one.
    if (chunk < 0 || chunk >= chunks || speaker < 0 || speaker >= speakers || a < 0 || a >= clusterCount) continue;
    table[static_cast<std::size_t>(chunk)][static_cast<std::size_t>(speaker)] = a;
  }
  return table;
}

std::vector<ChunkEmbedding> buildPublicChunkEmbeddings(const std::vector<TimedEmbedding>& timed,
                                                       const std::vector<std::int64_t>& assignments,
                                                       const AppLogger& logger) {
  if (timed.size() != assignments.size()) {
    logger.warning(fmt::format("buildPublicChunkEmbeddings: timedEmbeddings.count ({}) != assignments.count ({}); "
                               "chunkEmbeddings will be empty",
                               timed.size(), assignments.size()));
    return {};
  }
  std::vector<ChunkEmbedding> result;
  result.reserve(timed.size());
  for (std::size_t i = 0; i < timed.size(); ++i) {
    const auto& t = timed[i];
    result.push_back({.speakerId = speakerId(assignments[i]),
                      .chunkIndex = t.chunkIndex,
                      .speakerIndex = t.speakerIndex,
                      .startTimeSeconds = t.startTime,
                      .endTimeSeconds = t.endTime,
                      .embedding256 = t.embedding256,
                      .rho128 = t.rho128});
  }
  return result;
}

std::string exportText(const std::vector<TimedEmbedding>& embeddings, const std::vector<std::int64_t>& assignments) {
  // Ordered objects keep the keys in field order.
  nlohmann::ordered_json payloads = nlohmann::ordered_json::array();
  for (std::size_t i = 0; i < embeddings.size(); ++i) {
    const auto& e = embeddings[i];
    // JSON has no form for these; writing null would not read back as the value.
    if (!std::isfinite(e.startTime) || !std::isfinite(e.endTime) || !allFinite(e.embedding256) || !allFinite(e.rho128)) {
      throw OfflineDiarizationError::exportFailed(fmt::format("embedding {} holds a value that is not finite", i));
    }
    // A missing or negative assignment is written as -1.
    const std::int64_t cluster = i < assignments.size() && assignments[i] >= 0 ? assignments[i] : exportedWithoutCluster;
    payloads.push_back({{"chunkIndex", e.chunkIndex}, {"speakerIndex", e.speakerIndex}, {"startFrame", e.startFrame},
                        {"endFrame", e.endFrame}, {"startTime", e.startTime}, {"endTime", e.endTime},
                        {"embedding256", e.embedding256}, {"rho128", e.rho128}, {"cluster", cluster}});
  }
  // dump() without an indent writes compact JSON on one line.
  return payloads.dump();
}

void exportEmbeddings(const std::vector<TimedEmbedding>& embeddings, const std::vector<std::int64_t>& assignments,
                      const std::string& path, const AppLogger& logger) {
  const std::string text = exportText(embeddings, assignments);
  // Truncates any existing file. The check after close also catches a failed flush.
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) throw OfflineDiarizationError::exportFailed("cannot open " + path + " for writing");
  file.write(text.data(), static_cast<std::streamsize>(text.size()));
  file.close();
  if (!file) throw OfflineDiarizationError::exportFailed("cannot write " + path);
  logger.info(fmt::format("Exported {} embeddings to {}", embeddings.size(), path));
}

}  // namespace quenvox::OfflineClusteringStage

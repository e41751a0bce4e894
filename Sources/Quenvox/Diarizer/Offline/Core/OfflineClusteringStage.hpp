#pragma once

// The pure steps of the offline clustering stage: which embeddings train, centroids from VBx
// responsibilities or labels, cosine scores and assignments, the window x local-speaker table,
// the public chunk embeddings and the embedding export file.

#include <cstdint>
#include <string>
#include <vector>

#include "Quenvox/Diarizer/Core/ChunkEmbedding.hpp"
#include "Quenvox/Diarizer/Offline/Core/SegmentationOutput.hpp"
#include "Quenvox/Diarizer/Offline/Core/VBxOutput.hpp"
#include "Quenvox/Shared/AppLogger.hpp"

namespace quenvox::OfflineClusteringStage {

using Rows = std::vector<std::vector<double>>;

// The mark of a table slot (and an assignment) without a cluster.
inline constexpr std::int64_t noCluster = -2;
// The export's mark of an embedding without an assignment.
inline constexpr std::int64_t exportedWithoutCluster = -1;

// Ascending indices of the embeddings whose values are all finite. Throws
// OfflineDiarizationError::noSpeechDetected when none is: clustering NaN gives nothing usable.
std::vector<std::size_t> selectTrainingEmbeddings(const std::vector<TimedEmbedding>& timed);

Rows computeCentroidsFromClusters(const Rows& embeddings, const std::vector<std::int64_t>& clusters);
Rows computeCentroids(const Rows& trainingEmbeddings, const VBxOutput& vbxOutput,
                      const std::vector<std::int64_t>& initialClusters);
Rows computeFallbackCentroids(const Rows& vectors);
Rows centroidScores(const Rows& embeddingFeatures, const Rows& centroids);
std::vector<std::int64_t> assignEmbeddings(const Rows& embeddingFeatures, const Rows& centroids);

std::vector<std::vector<std::int64_t>> buildChunkAssignments(const SegmentationOutput& segmentation,
                                                             const std::vector<TimedEmbedding>& timedEmbeddings,
                                                             const std::vector<std::int64_t>& assignments,
                                                             std::int64_t clusterCount);

// One entry per embedding; an embedding without a cluster gets an empty speaker id. Empty (with
// a warning) when the lists differ in length.
std::vector<ChunkEmbedding> buildPublicChunkEmbeddings(const std::vector<TimedEmbedding>& timed,
                                                       const std::vector<std::int64_t>& assignments,
                                                       const AppLogger& logger);

// The export file's text: one JSON array of objects in embedding order, "cluster" the
// assignment or -1 (also for an embedding left without a cluster). Throws
// OfflineDiarizationError::exportFailed for a value JSON cannot hold (not finite).
std::string exportText(const std::vector<TimedEmbedding>& embeddings, const std::vector<std::int64_t>& assignments);
// Writes exportText to the path (overwriting; no folder created). Throws
// OfflineDiarizationError::exportFailed.
void exportEmbeddings(const std::vector<TimedEmbedding>& embeddings, const std::vector<std::int64_t>& assignments,
                      const std::string& path, const AppLogger& logger);

// "S" + cluster + 1 ("S1" for cluster 0); empty for a negative cluster.
std::string speakerId(std::int64_t cluster);

}  // namespace quenvox::OfflineClusteringStage

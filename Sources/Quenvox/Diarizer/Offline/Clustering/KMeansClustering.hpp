#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace quenvox {

// Seeded, reproducible k-means on unit-length embeddings, used to force a speaker count.
class KMeansClustering {
 public:
  // A 64-bit linear congruential generator; its definition is part of the behaviour, so a
  // seed gives the same shuffle and draws everywhere.
  class SeededRNG {
   public:
    explicit SeededRNG(std::optional<std::uint64_t> seed = std::nullopt) : state_(seed.value_or(0)) {}
    std::uint64_t next() {
      state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
      return state_;
    }
    // A number in [0, bound) for bound >= 1, by multiply-high with rejection.
    std::uint64_t below(std::uint64_t bound);
    // Fisher-Yates: for i = 0 ... n - 2 swaps i with i + below(n - i).
    template <class T>
    void shuffle(std::vector<T>& values) {
      const std::size_t n = values.size();
      for (std::size_t i = 0; i + 1 < n; ++i) {
        const auto r = static_cast<std::size_t>(below(n - i));
        std::swap(values[i], values[i + r]);
      }
    }

   private:
    std::uint64_t state_;
  };

  struct Result {
    std::vector<std::int64_t> clusters;
    std::vector<std::vector<double>> centroids;
    bool operator==(const Result&) const = default;
  };

  // k >= n puts every embedding in its own cluster with the raw embeddings as centroids.
  // Otherwise centroids start at k shuffled embeddings and iterate until an assignment repeats
  // or maxIterations. Rows of other lengths than the first are compared as if infinitely far.
  static Result clusterWithCentroids(const std::vector<std::vector<double>>& embeddings, std::int64_t numClusters,
                                     std::int64_t maxIterations, std::optional<std::uint64_t> seed = std::nullopt);

  // Rows scaled to unit length when their norm exceeds 1e-10.
  static std::vector<std::vector<double>> normalizeEmbeddings(const std::vector<std::vector<double>>& embeddings);
};

}  // namespace quenvox

#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Quenvox/Diarizer/Clustering/RawEmbedding.hpp"
#include "Quenvox/Diarizer/Core/Date.hpp"
#include "Quenvox/Diarizer/Core/UUID.hpp"

namespace quenvox {

class SendableSpeaker;

// One known voice: a unit-length main embedding recomputed from a bounded history of raw
// embeddings, the speech attributed to it and its dates. Identity is the id alone.
class Speaker {
 public:
  static constexpr std::size_t maxRawEmbeddings = 50;
  // An embedding is usable only when the sum of its squares is above this.
  static constexpr float minUsableSumOfSquares = 0.01F;

  // An absent id becomes a fresh UUID text, an absent name the id, absent dates the one
  // instant taken here; the embedding is stored unit length.
  Speaker(std::optional<std::string> id, std::optional<std::string> name, std::vector<float> currentEmbedding,
          float duration, std::optional<diarizer::Date> createdAt = std::nullopt,
          std::optional<diarizer::Date> updatedAt = std::nullopt, bool isPermanent = false);

  const std::string& id() const { return id_; }

  std::string name;
  std::vector<float> currentEmbedding;
  float duration = 0;
  diarizer::Date createdAt;
  diarizer::Date updatedAt;
  std::int64_t updateCount = 1;
  std::vector<RawEmbedding> rawEmbeddings;
  bool isPermanent = false;

  // Folds another speaker in: its history (the 50 newest of both kept), duration and update
  // count; renames when a name is given.
  void mergeWith(const Speaker& other, const std::optional<std::string>& keepName = std::nullopt);
  // Adds one observation to the history and blends the main embedding with weight alpha on
  // the old value. An unusable embedding changes nothing.
  void updateMainEmbedding(float duration, std::span<const float> embedding, const diarizer::UUID& segmentId,
                           float alpha);
  // Appends to the history (evicting the oldest at capacity) unless unusable.
  void addRawEmbedding(const RawEmbedding& raw);
  std::optional<RawEmbedding> removeRawEmbedding(const diarizer::UUID& segmentId);
  // The unit-length mean of the history entries of the first entry's length.
  void recalculateMainEmbedding();

  SendableSpeaker toSendable() const;

  // One object: "id", "name", "currentEmbedding", "duration", "createdAt", "updatedAt",
  // "updateCount", "rawEmbeddings" (objects of "segmentId", "embedding", "timestamp"),
  // "isPermanent"; dates as seconds since 2001-01-01, segment ids upper-case.
  std::string toJSON() const;
  // Every key of both objects is required; values are kept as they stand. Throws
  // platform::JSONError for anything else.
  static Speaker fromJSON(std::string_view text);

  bool operator==(const Speaker& other) const { return id_ == other.id_; }

 private:
  std::string id_;
};

}  // namespace quenvox

template <>
struct std::hash<quenvox::Speaker> {
  std::size_t operator()(const quenvox::Speaker& speaker) const noexcept { return std::hash<std::string>{}(speaker.id()); }
};

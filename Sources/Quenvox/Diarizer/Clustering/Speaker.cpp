/*
 * Keeps one speaker's voice profile: a unit-length main embedding, a history of at most 50 raw
 * embeddings, accumulated speech duration and dates. Adding, merging or removing history entries
 * ends in recalculateMainEmbedding, which replaces the main embedding with the normalized mean of
 * the history; updateMainEmbedding then blends that result with the new observation. toJSON and
 * fromJSON write and read every field, the history through the two raw-embedding helpers, and
 * fromJSON stores values without normalizing them.
 */
#include "Quenvox/Diarizer/Clustering/Speaker.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "Platform/Core/JSONReading.hpp"
#include "Quenvox/Diarizer/Clustering/SendableSpeaker.hpp"
#include "Quenvox/Diarizer/Core/DiarizerJSON.hpp"
#include "Quenvox/Diarizer/VDSPOperations.hpp"

namespace quenvox {

using diarizer::Date;
using diarizer::UUID;

namespace {

// Applied to incoming embeddings and history entries alike; a vector already made unit length sums
// to about 1 and passes.
bool speakerUsable(std::span<const float> embedding) {
  return VDSPOperations::sumOfSquares(embedding) > Speaker::minUsableSumOfSquares;
}

nlohmann::ordered_json rawEmbeddingJSON(const RawEmbedding& raw) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  object["segmentId"] = raw.segmentId().uuidString();
  object["embedding"] = raw.embedding();
  object["timestamp"] = raw.timestamp().timeIntervalSinceReferenceDate;
  return object;
}

// The embedding goes through stored, so it is kept as read rather than renormalized.
RawEmbedding rawEmbeddingFromJSON(const nlohmann::json& document) {
  const auto& object = diarizer::json::requiredObject(document, "a raw embedding");
  const auto text = diarizer::json::text(object, "segmentId");
  const auto segmentId = UUID::fromString(text);
  if (!segmentId) throw platform::JSONError::typeMismatch("\"segmentId\"", "a UUID", "\"" + text + "\"");
  return RawEmbedding::stored(*segmentId, diarizer::json::numbers<float>(object, "embedding"),
                              Date{diarizer::json::number(object, "timestamp")});
}

}  // namespace

Speaker::Speaker(std::optional<std::string> id, std::optional<std::string> name, std::vector<float> currentEmbedding,
                 float duration, std::optional<Date> createdAt, std::optional<Date> updatedAt, bool isPermanent)
    : currentEmbedding(VDSPOperations::l2Normalize(currentEmbedding)), duration(duration), isPermanent(isPermanent) {
  // One clock reading serves both dates, so a speaker created without dates has createdAt equal to
  // updatedAt; id_ is set before name because an absent name falls back to it.
  const Date now = Date::now();
  id_ = id ? std::move(*id) : UUID().uuidString();
  this->name = name ? std::move(*name) : id_;
  this->createdAt = createdAt.value_or(now);
  this->updatedAt = updatedAt.value_or(now);
}

// A rejected entry leaves history and main embedding untouched; an accepted one makes the main
// embedding the history mean, discarding its previous value.
void Speaker::addRawEmbedding(const RawEmbedding& raw) {
  if (!speakerUsable(raw.embedding())) return;
  // Eviction is by position, so the front entry goes, which is the oldest as long as entries
  // arrive in time order.
  if (rawEmbeddings.size() >= maxRawEmbeddings) rawEmbeddings.erase(rawEmbeddings.begin());
  rawEmbeddings.push_back(raw);
  recalculateMainEmbedding();
}

// Example: history [1,0] and [0,1] sums to [1,1], averages to [0.5,0.5] and normalizes to about
// [0.707,0.707]. An empty history leaves the main embedding and updatedAt as they are.
void Speaker::recalculateMainEmbedding() {
  if (rawEmbeddings.empty()) return;
  const std::size_t length = rawEmbeddings.front().embedding().size();
  if (length == 0) return;
  std::vector<float> sum(length, 0.0F);
  std::size_t count = 0;
  for (const auto& raw : rawEmbeddings) {
    // Entries of another length are left out of both sum and count; count is at least 1 because
    // the first entry always matches.
    if (raw.embedding().size() != length) continue;
    for (std::size_t i = 0; i < length; ++i) sum[i] += raw.embedding()[i];
    ++count;
  }
  for (float& value : sum) value /= static_cast<float>(count);
  VDSPOperations::l2NormalizeInPlace(sum);
  currentEmbedding = std::move(sum);
  updatedAt = Date::now();
}

void Speaker::updateMainEmbedding(float duration, std::span<const float> embedding, const UUID& segmentId,
                                  float alpha) {
  if (!speakerUsable(embedding)) return;
  const auto e = VDSPOperations::l2Normalize(embedding);
  // addRawEmbedding already recomputes currentEmbedding as the history mean, so the blend below
  // starts from that mean rather than from the value before the call.
  addRawEmbedding(RawEmbedding(segmentId, e, Date::now()));
  // With alpha 0.9 the result is 0.9 times the current value plus 0.1 times the new one,
  // renormalized; on a length mismatch only history, duration, date and count change.
  if (currentEmbedding.size() == e.size()) {
    for (std::size_t i = 0; i < e.size(); ++i) currentEmbedding[i] = alpha * currentEmbedding[i] + (1 - alpha) * e[i];
    VDSPOperations::l2NormalizeInPlace(currentEmbedding);
  }
  this->duration += duration;
  updatedAt = Date::now();
  updateCount += 1;
}

void Speaker::mergeWith(const Speaker& other, const std::optional<std::string>& keepName) {
  std::vector<RawEmbedding> merged = rawEmbeddings;
  merged.insert(merged.end(), other.rawEmbeddings.begin(), other.rawEmbeddings.end());
  if (merged.size() > maxRawEmbeddings) {
    // The 50 newest (earlier entries win among equal timestamps), then stored oldest first so
    // that the history's eviction from the front still drops the oldest.
    std::stable_sort(merged.begin(), merged.end(),
                     [](const RawEmbedding& a, const RawEmbedding& b) { return a.timestamp() > b.timestamp(); });
    // Example: 40 own and 30 other entries give 70; after the newest-first sort the first 50 stay
    // and the 20 oldest are dropped.
    merged.erase(merged.begin() + static_cast<std::ptrdiff_t>(maxRawEmbeddings), merged.end());
    std::stable_sort(merged.begin(), merged.end(),
                     [](const RawEmbedding& a, const RawEmbedding& b) { return a.timestamp() < b.timestamp(); });
  }
  rawEmbeddings = std::move(merged);
  duration += other.duration;
  if (keepName) name = *keepName;
  recalculateMainEmbedding();
  updatedAt = Date::now();
  updateCount += other.updateCount;
}

// Only the first entry with the segment id is removed; if that empties the history, the main
// embedding keeps its last value.
std::optional<RawEmbedding> Speaker::removeRawEmbedding(const UUID& segmentId) {
  const auto found = std::find_if(rawEmbeddings.begin(), rawEmbeddings.end(),
                                  [&](const RawEmbedding& raw) { return raw.segmentId() == segmentId; });
  if (found == rawEmbeddings.end()) return std::nullopt;
  RawEmbedding removed = *found;
  rawEmbeddings.erase(found);
  recalculateMainEmbedding();
  return removed;
}

SendableSpeaker Speaker::toSendable() const { return SendableSpeaker(*this); }

std::string Speaker::toJSON() const {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  object["id"] = id_;
  object["name"] = name;
  object["currentEmbedding"] = currentEmbedding;
  object["duration"] = duration;
  object["createdAt"] = createdAt.timeIntervalSinceReferenceDate;
  object["updatedAt"] = updatedAt.timeIntervalSinceReferenceDate;
  object["updateCount"] = updateCount;
  auto history = nlohmann::ordered_json::array();
  for (const auto& raw : rawEmbeddings) history.push_back(rawEmbeddingJSON(raw));
  object["rawEmbeddings"] = std::move(history);
  object["isPermanent"] = isPermanent;
  return object.dump();
}

Speaker Speaker::fromJSON(std::string_view text) {
  const auto document = platform::JSONReading::parse(text);
  return platform::JSONReading::guard([&] {
    const auto& object = diarizer::json::requiredObject(document, "the speaker");
    // The embedding is passed empty and assigned afterwards, so it is stored exactly as read; id
    // and name are always given, so the constructor's fallbacks do not apply.
    Speaker speaker(diarizer::json::text(object, "id"), diarizer::json::text(object, "name"), {},
                    diarizer::json::floatNumber(object, "duration"), Date{diarizer::json::number(object, "createdAt")},
                    Date{diarizer::json::number(object, "updatedAt")}, diarizer::json::boolean(object, "isPermanent"));
    speaker.currentEmbedding = diarizer::json::numbers<float>(object, "currentEmbedding");
    speaker.updateCount = diarizer::json::integer(object, "updateCount");
    const auto& history = diarizer::json::required(object, "rawEmbeddings");
    if (!history.is_array()) {
      throw platform::JSONError::typeMismatch("\"rawEmbeddings\"", "an array", history.type_name());
    }
    // History entries are appended without the usability check or eviction of addRawEmbedding, and
    // the main embedding is not recomputed from them.
    for (const auto& raw : history) speaker.rawEmbeddings.push_back(rawEmbeddingFromJSON(raw));
    return speaker;
  });
}

}  // namespace quenvox

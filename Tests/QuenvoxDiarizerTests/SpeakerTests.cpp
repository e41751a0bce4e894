// The speaker record: its unit main embedding, the bounded history, blending, merging,
// the sendable copy and the JSON form.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "Platform/Core/JSONError.hpp"
#include "Quenvox/Diarizer/Clustering/SendableSpeaker.hpp"
#include "Quenvox/Diarizer/Clustering/Speaker.hpp"
#include "Support/ExpectError.hpp"

namespace quenvox {
namespace {

using diarizer::Date;
using diarizer::UUID;

// A unit vector of `size` values along axis `axis`, scaled.
std::vector<float> speakerAxis(std::size_t axis, float scale = 1.0F, std::size_t size = 4) {
  // Puts `scale` on one axis of a `size`-long vector (4 by default); this is unit length only when
  // `scale` is 1.
  std::vector<float> v(size, 0.0F);
  v[axis] = scale;
  return v;
}

// A history entry with value 2 on one axis and the given timestamp, under a fresh segment id.
RawEmbedding speakerRaw(std::size_t axis, double at, std::size_t size = 4) {
  return RawEmbedding(UUID(), speakerAxis(axis, 2.0F, size), Date{at});
}

TEST(Speaker, DefaultsOfTheInitializer) {
  // With no id the speaker gets a 36-character UUID string with no lowercase hex letters, and the
  // name falls back to that id; {3,4} is stored normalised as (0.6, 0.8).
  const Speaker speaker(std::nullopt, std::nullopt, {3, 4}, 1);
  EXPECT_EQ(speaker.id().size(), 36U);
  EXPECT_TRUE(UUID::fromString(speaker.id()));
  EXPECT_EQ(speaker.id().find_first_of("abcdef"), std::string::npos);
  EXPECT_EQ(speaker.name, speaker.id());
  EXPECT_FLOAT_EQ(speaker.currentEmbedding[0], 0.6F);
  EXPECT_FLOAT_EQ(speaker.currentEmbedding[1], 0.8F);
  EXPECT_EQ(speaker.updateCount, 1);
  EXPECT_TRUE(speaker.rawEmbeddings.empty());
  EXPECT_EQ(speaker.createdAt, speaker.updatedAt);
  EXPECT_FALSE(speaker.isPermanent);

  // Arguments run: id, name, embedding, duration, created, updated, permanent.
  const Speaker named("7", "Ann", {1, 0}, 2, Date{5}, Date{6}, true);
  EXPECT_EQ(named.name, "Ann");
  EXPECT_EQ(named.createdAt, Date{5});
  EXPECT_TRUE(named.isPermanent);
}

TEST(Speaker, HistoryKeepsTheFiftyNewestAndRecomputesTheMean) {
  Speaker speaker("1", std::nullopt, speakerAxis(0), 1);
  std::vector<UUID> ids;
  // 51 entries alternating axes 0 and 1 with timestamps 0–50; the cap of 50 drops the oldest
  // (ids[0]) and keeps 25 on each axis.
  for (int i = 0; i < 51; ++i) {
    RawEmbedding raw(UUID(), speakerAxis(static_cast<std::size_t>(i % 2), 1.0F), Date{static_cast<double>(i)});
    ids.push_back(raw.segmentId());
    speaker.addRawEmbedding(raw);
  }
  ASSERT_EQ(speaker.rawEmbeddings.size(), 50U);
  EXPECT_EQ(speaker.rawEmbeddings.front().segmentId(), ids[1]);
  EXPECT_EQ(speaker.rawEmbeddings.back().segmentId(), ids[50]);
  // 25 along each of the two axes: the mean points between them.
  EXPECT_NEAR(speaker.currentEmbedding[0], std::sqrt(0.5F), 1e-6);
  EXPECT_NEAR(speaker.currentEmbedding[1], std::sqrt(0.5F), 1e-6);

  // An unusable embedding is ignored.
  speaker.addRawEmbedding(RawEmbedding(UUID(), std::vector<float>(4, 0.0F), Date{100}));
  EXPECT_EQ(speaker.rawEmbeddings.back().segmentId(), ids[50]);

  // Removing: an unknown id changes nothing, a known one is returned and the mean recomputed.
  EXPECT_FALSE(speaker.removeRawEmbedding(UUID()));
  EXPECT_EQ(speaker.rawEmbeddings.size(), 50U);
  const auto removed = speaker.removeRawEmbedding(ids[1]);
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->segmentId(), ids[1]);
  EXPECT_EQ(speaker.rawEmbeddings.size(), 49U);

  Speaker single("2", std::nullopt, speakerAxis(2), 1);
  const RawEmbedding only(UUID(), speakerAxis(0), Date{1});
  single.addRawEmbedding(only);
  const auto before = single.currentEmbedding;
  const auto stamped = single.updatedAt;
  single.removeRawEmbedding(only.segmentId());
  // Removing the only entry leaves an empty history, so both the main embedding and updatedAt keep
  // their earlier values.
  EXPECT_EQ(single.currentEmbedding, before);  // an empty history recomputes nothing
  EXPECT_EQ(single.updatedAt, stamped);
}

TEST(Speaker, UpdateMainEmbeddingBlendsTheMeanOfTheHistory) {
  struct Row {
    float alpha;
    float expectedAxis0;  // the blend of the history mean (axis 0 and 1 equally) with the new axis 1
  };
  // History: one entry along axis 0, then the new entry along axis 1: the mean is (s, s) with
  // s = sqrt(0.5); alpha 1 keeps it, alpha 0 gives the new embedding.
  for (const Row row : {Row{1.0F, std::sqrt(0.5F)}, Row{0.0F, 0.0F}}) {
    Speaker speaker("1", std::nullopt, speakerAxis(0), 1);
    speaker.addRawEmbedding(RawEmbedding(UUID(), speakerAxis(0), Date{0}));
    // Duration 1 + 2.5 = 3.5, the count becomes 2, and the new embedding (scaled by 3) joins the
    // history before the blend.
    speaker.updateMainEmbedding(2.5F, speakerAxis(1, 3.0F), UUID(), row.alpha);
    EXPECT_NEAR(speaker.currentEmbedding[0], row.expectedAxis0, 1e-6) << row.alpha;
    EXPECT_FLOAT_EQ(speaker.duration, 3.5F);
    EXPECT_EQ(speaker.updateCount, 2);
    EXPECT_EQ(speaker.rawEmbeddings.size(), 2U);
  }

  Speaker unchanged("1", std::nullopt, speakerAxis(0), 1);
  // An all-zero embedding changes nothing: duration, count and history all stay.
  unchanged.updateMainEmbedding(2, std::vector<float>(4, 0.0F), UUID(), 0.5F);
  EXPECT_FLOAT_EQ(unchanged.duration, 1);
  EXPECT_EQ(unchanged.updateCount, 1);
  EXPECT_TRUE(unchanged.rawEmbeddings.empty());

  // A history of another length: the new entry is added, the mean of the first length stays
  // unblended, duration and count still grow.
  Speaker mixed("1", std::nullopt, speakerAxis(0, 1.0F, 3), 1);
  mixed.rawEmbeddings.push_back(RawEmbedding(UUID(), speakerAxis(2, 1.0F, 3), Date{0}));
  // The new four-value entry is appended but ignored by the mean, which uses only the three-value
  // entry, so the main embedding becomes that entry's axis 2.
  mixed.updateMainEmbedding(1, speakerAxis(1), UUID(), 0.5F);
  EXPECT_EQ(mixed.rawEmbeddings.size(), 2U);
  EXPECT_EQ(mixed.currentEmbedding, speakerAxis(2, 1.0F, 3));
  EXPECT_EQ(mixed.updateCount, 2);

  // An empty history: the new embedding simply becomes the main one.
  Speaker fresh("1", std::nullopt, speakerAxis(0, 1.0F, 3), 1);
  // With no earlier history, the normalised new embedding replaces the main one, even though its
  // length differs (4 against 3).
  fresh.updateMainEmbedding(1, speakerAxis(1, 5.0F), UUID(), 0.9F);
  EXPECT_EQ(fresh.currentEmbedding, speakerAxis(1));
}

TEST(Speaker, MergeKeepsTheNewestFiftyAndAddsUp) {
  Speaker a("1", "A", speakerAxis(0), 2);
  Speaker b("2", "B", speakerAxis(1), 3);
  // Timestamps are even for "a" and odd for "b"; 60 entries in all, so merging keeps the newest 50
  // and drops 0–9.
  for (int i = 0; i < 30; ++i) a.rawEmbeddings.push_back(speakerRaw(0, i * 2.0));      // 0, 2, ..., 58
  for (int i = 0; i < 30; ++i) b.rawEmbeddings.push_back(speakerRaw(1, i * 2.0 + 1));  // 1, 3, ..., 59
  b.updateCount = 4;
  // With no new name, "a" keeps its own; durations add (2 + 3 = 5) and counts add (1 + 4 = 5).
  a.mergeWith(b);
  ASSERT_EQ(a.rawEmbeddings.size(), 50U);
  double oldest = 1e9;
  for (const auto& raw : a.rawEmbeddings) oldest = std::min(oldest, raw.timestamp().timeIntervalSinceReferenceDate);
  EXPECT_EQ(oldest, 10.0);
  EXPECT_EQ(a.rawEmbeddings.front().timestamp(), Date{10});  // stored oldest first
  EXPECT_EQ(a.name, "A");
  EXPECT_FLOAT_EQ(a.duration, 5);
  EXPECT_EQ(a.updateCount, 5);
  EXPECT_EQ(a.id(), "1");

  Speaker c("3", "C", speakerAxis(0), 1);
  Speaker d("4", "D", speakerAxis(1), 1);
  std::vector<UUID> order;
  // Both lists run from newest to oldest; 40 entries fit under the cap, so the merge appends them
  // in their given order without sorting.
  for (int i = 0; i < 20; ++i) {
    c.rawEmbeddings.push_back(speakerRaw(0, 100 - i));
    order.push_back(c.rawEmbeddings.back().segmentId());
  }
  for (int i = 0; i < 20; ++i) {
    d.rawEmbeddings.push_back(speakerRaw(1, 200 - i));
    order.push_back(d.rawEmbeddings.back().segmentId());
  }
  c.mergeWith(d, "Both");
  ASSERT_EQ(c.rawEmbeddings.size(), 40U);
  for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(c.rawEmbeddings[i].segmentId(), order[i]);  // unsorted
  EXPECT_EQ(c.name, "Both");
  // Twenty entries on each axis give a mean midway between them, √0.5 on axis 0.
  EXPECT_NEAR(c.currentEmbedding[0], std::sqrt(0.5F), 1e-6);
}

TEST(Speaker, IdentityAndSendableCopies) {
  const Speaker a("5", "A", speakerAxis(0), 1);
  const Speaker b("5", "B", speakerAxis(1), 9);
  // Equality and hashing go by id alone: names, embeddings and durations differ here.
  EXPECT_EQ(a, b);
  EXPECT_EQ(std::hash<Speaker>{}(a), std::hash<Speaker>{}(b));

  struct Row {
    std::string id;
    std::optional<std::int64_t> expected;  // none: derived from the hash
  };
  // A decimal id with an optional sign is used as the number; anything else, including overflow
  // past int64 or a leading space, falls back to a non-negative value derived from the hash.
  const std::vector<Row> rows{{"42", 42}, {"+7", 7}, {"-3", -3}, {"4a", std::nullopt}, {"", std::nullopt},
                              {"9223372036854775808", std::nullopt}, {" 1", std::nullopt}};
  for (const auto& row : rows) {
    const Speaker speaker(row.id, "", speakerAxis(0), 1);
    const auto sendable = speaker.toSendable();
    if (row.expected) {
      EXPECT_EQ(sendable.id(), *row.expected) << row.id;
    } else {
      EXPECT_GE(sendable.id(), 0) << row.id;
      EXPECT_EQ(sendable.id(), SendableSpeaker(speaker).id()) << row.id;
    }
  }
  const auto sendable = Speaker("42", "", speakerAxis(0), 1.5F, Date{1}, Date{2}).toSendable();
  // An empty name gives the label "Speaker #" plus the number.
  EXPECT_EQ(sendable.label(), "Speaker #42");
  EXPECT_FLOAT_EQ(sendable.duration(), 1.5F);
  EXPECT_EQ(sendable.updatedAt(), Date{2});
  EXPECT_EQ(SendableSpeaker(1, "Ann", 0, {}, {}, {}).label(), "Ann");
  // Sendables with different names compare unequal yet hash the same, so the hash does not
  // separate them by name.
  EXPECT_NE(SendableSpeaker(1, "Ann", 0, {}, {}, {}), SendableSpeaker(1, "Bob", 0, {}, {}, {}));
  EXPECT_EQ(std::hash<SendableSpeaker>{}(SendableSpeaker(1, "Ann", 0, {}, {}, {})),
            std::hash<SendableSpeaker>{}(SendableSpeaker(1, "Bob", 0, {}, {}, {})));
}

TEST(Speaker, JSONRoundTripsFieldForField) {
  Speaker speaker("12", "Ann", {0.6F, 0.8F}, 3.25F, Date{123.456789}, Date{789.25}, true);
  speaker.updateCount = 7;
  speaker.rawEmbeddings.push_back(RawEmbedding(UUID(), std::vector<float>{1, 2}, Date{-5.5}));
  speaker.rawEmbeddings.push_back(RawEmbedding::stored(UUID(), {0.1F, 7.0F}, Date{9e8}));
  const auto text = speaker.toJSON();
  const auto object = nlohmann::ordered_json::parse(text);
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  // The encoder writes exactly these nine keys in this order.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "currentEmbedding", "duration", "createdAt", "updatedAt",
                                            "updateCount", "rawEmbeddings", "isPermanent"}));
  EXPECT_EQ(object["rawEmbeddings"][0]["segmentId"], speaker.rawEmbeddings[0].segmentId().uuidString());
  // Dates are written as plain seconds values, not strings.
  EXPECT_EQ(object["createdAt"], 123.456789);

  const auto decoded = Speaker::fromJSON(text);
  EXPECT_EQ(decoded.id(), "12");
  EXPECT_EQ(decoded.name, speaker.name);
  EXPECT_EQ(decoded.currentEmbedding, speaker.currentEmbedding);
  EXPECT_EQ(decoded.duration, speaker.duration);
  EXPECT_EQ(decoded.createdAt, speaker.createdAt);
  EXPECT_EQ(decoded.updatedAt, speaker.updatedAt);
  EXPECT_EQ(decoded.updateCount, 7);
  EXPECT_EQ(decoded.rawEmbeddings, speaker.rawEmbeddings);
  EXPECT_TRUE(decoded.isPermanent);

  // Values are kept as they stand: no renormalising.
  auto raw = object;
  // Decoding does not normalise: {3,4} comes back as it was written.
  raw["currentEmbedding"] = nlohmann::json::array({3.0, 4.0});
  EXPECT_EQ(Speaker::fromJSON(raw.dump()).currentEmbedding, (std::vector<float>{3, 4}));

  // Every one of the nine keys is required; removing any of them must fail with `JSONError`.
  for (const auto& item : object.items()) {
    auto missing = object;
    missing.erase(item.key());
    EXPECT_TRUE(testsupport::expectError<platform::JSONError>([&] { Speaker::fromJSON(missing.dump()); })) << item.key();
  }
  auto badId = object;
  badId["rawEmbeddings"][0]["segmentId"] = "not-a-uuid";
  EXPECT_TRUE(testsupport::expectError<platform::JSONError>([&] { Speaker::fromJSON(badId.dump()); }));
  auto missingTimestamp = object;
  // History entries need their timestamp too.
  missingTimestamp["rawEmbeddings"][1].erase("timestamp");
  EXPECT_TRUE(testsupport::expectError<platform::JSONError>([&] { Speaker::fromJSON(missingTimestamp.dump()); }));
  auto hugeCount = object;
  // An update count of 2^64 − 1 is rejected rather than read.
  hugeCount["updateCount"] = 18446744073709551615ULL;
  EXPECT_TRUE(testsupport::expectError<platform::JSONError>([&] { Speaker::fromJSON(hugeCount.dump()); }));
}

}  // namespace
}  // namespace quenvox

#pragma once

// Doubles of the two grapheme-to-phoneme networks, with the exact feature names, element types
// and shapes of the real ones. The decoder answers a scripted logits row for each position and
// records what it was given.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "Support/BundleBuilder.hpp"

namespace g2ptest {

// The logits row of the last position when the decoder has `n` ids.
using LastRow = std::function<std::vector<float>(std::int64_t n)>;

// A row of `size` zeros with a 1 at `id`.
std::vector<float> oneHot(std::int64_t size, std::int64_t id);
// A row choosing `ids[n − 1]`, then `endId` once the script is over.
LastRow scripted(std::vector<std::int64_t> ids, std::int64_t endId, std::int64_t size);

struct Recorder {
  std::mutex lock;
  std::vector<std::int32_t> encoderIds;
  std::vector<std::int32_t> encoderMask;
  std::vector<std::vector<std::int32_t>> decoderIds;   // per decoder call
  std::vector<std::int32_t> lastPositions;
  std::vector<float> lastMask;
  std::vector<std::int32_t> lastEncoderMask;
  int decoderCalls = 0;
  std::atomic<int> inFlight{0};
  std::atomic<bool> overlapped{false};
};

// "G2PEncoder.mlmodelc" and "G2PDecoder.mlmodelc" in `folder`.
void writeEnglishEncoder(const std::filesystem::path& folder, std::shared_ptr<Recorder> recorder,
                         testsupport::InjectedFaults faults = {});
void writeEnglishDecoder(const std::filesystem::path& folder, std::shared_ptr<Recorder> recorder, LastRow lastRow,
                         testsupport::InjectedFaults faults = {});

// "MultilingualG2PEncoder.mlmodelc" and "MultilingualG2PDecoder.mlmodelc" in `folder`.
void writeMultilingualEncoder(const std::filesystem::path& folder, std::shared_ptr<Recorder> recorder,
                              testsupport::InjectedFaults faults = {});
void writeMultilingualDecoder(const std::filesystem::path& folder, std::shared_ptr<Recorder> recorder, LastRow lastRow,
                              testsupport::InjectedFaults faults = {});

}  // namespace g2ptest

// Chunk planning: the layout of the chunks, the speech end, and chunk starts on a regular grid
// or moved into pauses; and what the decoding paths share.

#include "Quenvox/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "Quenvox/ASR/Parakeet/AsrManager.hpp"
#include "Quenvox/Shared/ASRConstants.hpp"

namespace quenvox {

namespace {

constexpr std::int64_t frameSamples = ASRConstants::samplesPerEncoderFrame;
constexpr std::int64_t modelWindowSamples = ASRConstants::maxModelSamples;
// Kept free at the end of the window.
constexpr std::int64_t windowTailSamples = 160;
// Overlap seconds become samples at this fixed rate, whatever rate the manager is configured for:
// the default 2.0 s gives 32000 samples, which is 25 frames.
constexpr double planningSampleRate = 16000;
// Search reach in frames on each side of a nominal start: 50 frames is 4 s for the wide search,
// and 6 frames is under half a second for the narrow one.
constexpr std::int64_t wideSearchFrames = 50;
constexpr std::int64_t narrowSearchFrames = 6;
// Neighbouring chunks overlap by at least this much (6 frames).
constexpr std::int64_t minimumOverlapSamples = 7680;
// A wide-search boundary must be at most 5% of the median candidate energy and a narrow-search one
// at most 35%. The wide search is tried first, so it asks for a clearly deeper pause.
constexpr float wideAcceptance = 0.05f;
constexpr float narrowAcceptance = 0.35f;
constexpr float boundaryFactor = 0.8f;
constexpr float speechEndRms = 0.0005f;
constexpr float warmupRms = 0.003f;
// The warm-up scan reads 320-sample (20 ms) blocks for up to 3200 samples (0.2 s) past a boundary.
constexpr std::int64_t warmupBlockSamples = 320;
constexpr std::int64_t warmupScanSamples = 3200;
// An overlap beyond an hour means the same to every rule; the bound keeps conversions finite.
constexpr double longestOverlapSeconds = 3600;

// Truncates toward zero to a whole frame: 33000 becomes 32000.
std::int64_t downToFrame(std::int64_t samples) { return samples / frameSamples * frameSamples; }

float meanSquare(const std::vector<float>& samples) {
  if (samples.empty()) return 0;
  float sum = 0;
  for (const float sample : samples) sum += sample * sample;
  return sum / static_cast<float>(samples.size());
}

// The quietest frame boundary of a search: its position, and the median of the energies of
// every candidate (none when there was no candidate).
struct BoundarySearch {
  std::int64_t best = 0;
  float bestEnergy = std::numeric_limits<float>::max();
  std::optional<float> median;

  // With no candidates it never accepts. With a median of 0, only an energy of exactly 0 passes.
  // Otherwise, with median 0.01 and factor 0.05, the best energy must be at most 0.0005.
  bool accepts(float factor) const {
    if (!median) return false;
    return *median > 0 ? bestEnergy <= factor * *median : bestEnergy <= 0;
  }
};

}  // namespace

// NaN is tested first because every comparison with it fails, so std::clamp would pass it through;
// the clamp then turns negatives into 0.
double ChunkProcessor::effectiveOverlapSeconds() const {
  return std::isnan(overlapSeconds) ? 0 : std::clamp(overlapSeconds, 0.0, longestOverlapSeconds);
}

// An empty or reversed range gives no samples and never calls the source; otherwise the vector
// starts zeroed and the source fills it.
std::vector<float> ChunkProcessor::readSamples(std::int64_t from, std::int64_t to) const {
  std::vector<float> samples(static_cast<std::size_t>(std::max<std::int64_t>(to - from, 0)), 0.0f);
  if (!samples.empty()) sampleSource->copySamples(samples.data(), from, to - from);
  return samples;
}

// The chunk is the model window less the 160-sample tail and any mel context, in whole frames and
// at least one frame. For a 240000-sample window with no context this gives 239360 samples (187
// frames); with 1280 samples of context it gives 238080 (186 frames).
ChunkProcessor::ChunkLayout ChunkProcessor::chunkLayout(bool melChunkContext,
                                                        std::optional<AsrModelVersion> modelVersion) const {
  const std::int64_t context = melChunkContext ? std::clamp<std::int64_t>(melContextSamples, 0, modelWindowSamples) : 0;
  const std::int64_t chunk = downToFrame(std::max(modelWindowSamples - windowTailSamples - context, frameSamples));
  // A warm-up prefix applies only to V3-family models decoded without mel context; in every other
  // case it is 0.
  const bool warmup = !melChunkContext && modelVersion && isV3Family(*modelVersion);
  // A prefix longer than the chunk could never be decoded with it.
  const std::int64_t prefixFrames = std::clamp<std::int64_t>(noMelWarmupPrefixFrames, 0, chunk / frameSamples);
  return {chunk, strideSamples(chunk), context, warmup ? prefixFrames * frameSamples : 0};
}

// The overlap is capped at half the chunk before it is rounded down to frames. Example: chunk
// 239360 and overlap 2 s give 32000, so the stride is 207360 samples (162 frames).
std::int64_t ChunkProcessor::strideSamples(std::int64_t forChunkSamples) const {
  const double requested = effectiveOverlapSeconds() * planningSampleRate;
  const auto overlap = downToFrame(static_cast<std::int64_t>(std::min(static_cast<double>(forChunkSamples / 2), requested)));
  return downToFrame(std::max(forChunkSamples - overlap, frameSamples));
}

// Blocks are aligned to the end of the audio, not to sample 0, so the block that reaches sample 0
// may be short. A length below 1 is returned unchanged.
std::int64_t ChunkProcessor::speechEndSamples() const {
  if (totalSamples < 1) return totalSamples;
  std::int64_t end = totalSamples;
  while (true) {
    const std::int64_t start = std::max<std::int64_t>(end - frameSamples, 0);
    if (std::sqrt(meanSquare(readSamples(start, end))) >= speechEndRms) return end;
    if (end <= frameSamples) return totalSamples;  // quiet throughout: nothing is trimmed
    end = start;
  }
}

// The plain grid: 0, then each multiple of the stride below the total. Total 500000 and stride
// 207360 give 0, 207360 and 414720. A stride below 1 gives only 0.
std::vector<ChunkProcessor::ChunkStartDecision> ChunkProcessor::regularChunkStarts(std::int64_t strideSamples) const {
  std::vector<ChunkStartDecision> starts{{0, false}};
  if (strideSamples < 1) return starts;
  for (std::int64_t start = strideSamples; start < totalSamples; start += strideSamples) starts.push_back({start, false});
  return starts;
}

std::vector<ChunkProcessor::ChunkStartDecision> ChunkProcessor::silenceAlignedChunkStarts(
    std::int64_t chunkSamples, std::int64_t strideSamples, bool canUseWarmupPrefix) const {
  const std::int64_t total = totalSamples;
  std::vector<ChunkStartDecision> starts{{0, false}};
  if (strideSamples < 1) return starts;
  std::int64_t previous = 0;
  // Nominal starts follow the fixed grid, not the moved starts, so shifts do not accumulate and
  // the list has as many entries as regularChunkStarts gives.
  for (std::int64_t nominal = strideSamples; nominal < total; nominal += strideSamples) {
    const std::int64_t nominalFrame = nominal / frameSamples;
    const std::int64_t lastFrame = (total - 1) / frameSamples;
    const std::int64_t latest = previous + chunkSamples - minimumOverlapSamples;
    // With previous 0, chunk 239360 and stride 207360, latest is 231680 and the fallback is the
    // grid start 207360 (frame 162).
    const std::int64_t fallback = std::min(latest, std::max(nominalFrame * frameSamples, previous + frameSamples));

    // The quietest boundary within `reach` frames of the nominal one; ties go to the earliest.
    const auto search = [&](std::int64_t reach) {
      BoundarySearch result{.best = fallback, .bestEnergy = std::numeric_limits<float>::max(), .median = std::nullopt};
      std::vector<float> energies;
      // Sample 0 and boundaries past the last frame that starts inside the audio are never
      // candidates. In the example above, on long enough audio, the wide search covers frames 112
      // to 181, with the upper end cut by latest.
      for (std::int64_t frame = std::max<std::int64_t>(1, nominalFrame - reach);
           frame <= std::min(nominalFrame + reach, lastFrame); ++frame) {
        const std::int64_t position = frame * frameSamples;
        if (position <= previous || position > latest) continue;
        // Energy is the mean square over one frame on each side of the boundary, clipped to the
        // audio. boundaryEnergyScore uses the same measure, so the two can be compared against
        // this median.
        const float energy =
            meanSquare(readSamples(std::max<std::int64_t>(position - frameSamples, 0), std::min(position + frameSamples, total)));
        energies.push_back(energy);
        if (energy < result.bestEnergy) {
          result.best = position;
          result.bestEnergy = energy;
        }
      }
      if (!energies.empty()) {
        // The upper middle value for an even count.
        const auto middle = energies.begin() + static_cast<std::ptrdiff_t>(energies.size() / 2);
        std::nth_element(energies.begin(), middle, energies.end());
        result.median = *middle;
      }
      return result;
    };

    ChunkStartDecision decision{fallback, false};
    const BoundarySearch wide = search(wideSearchFrames);
    if (wide.accepts(wideAcceptance)) {
      decision.start = wide.best;
      if (canUseWarmupPrefix) {
        // The warm-up flag is set only when speech resumes within 0.2 s of the chosen pause.
        const bool speechFollows = shouldUseWarmupPrefix(wide.best);
        decision.useWarmupPrefix = speechFollows;
        // A pause found early, while the audio is loud both at the nominal boundary and
        // where the chunk would then end, is not worth a warm-up: keep the nominal start.
        const std::int64_t chunkEnd = wide.best + chunkSamples - minimumOverlapSamples;
        if (*wide.median > 0 && speechFollows && wide.best < fallback && chunkEnd < total) {
          const float atFallback = boundaryEnergyScore(fallback, frameSamples);
          const float atEnd = boundaryEnergyScore(chunkEnd, frameSamples);
          if (atFallback > boundaryFactor * *wide.median && atEnd > boundaryFactor * *wide.median) {
            decision = {fallback, false};
          }
        }
      }
    } else {
      // The narrow search runs only when the wide one found no pause deep enough, and it judges
      // against the median of its own smaller neighbourhood.
      const BoundarySearch narrow = search(narrowSearchFrames);
      if (narrow.accepts(narrowAcceptance)) decision.start = narrow.best;
    }
    // A start not past the previous one is possible when latest lies at or before it. Such a start
    // moves one stride on, capped at the total.
    if (decision.start <= previous) decision.start = std::min(total, previous + strideSamples);
    starts.push_back(decision);
    previous = decision.start;
  }
  return starts;
}

// Reaching the end of the audio within the scan counts as speech following; 0.2 s of blocks that
// are all below the threshold gives false.
bool ChunkProcessor::shouldUseWarmupPrefix(std::int64_t at) const {
  std::int64_t offset = 0;
  while (offset < warmupScanSamples) {
    const std::int64_t position = at + offset;
    if (position >= totalSamples) return true;
    const auto block = readSamples(position, position + std::min(warmupBlockSamples, totalSamples - position));
    if (std::sqrt(meanSquare(block)) >= warmupRms) return true;
    offset += static_cast<std::int64_t>(block.size());
  }
  return false;
}

// Near the edges the window is clipped and the mean is taken over fewer samples, not padded with
// zeros.
float ChunkProcessor::boundaryEnergyScore(std::int64_t centeredAt, std::int64_t halfWindowSamples) const {
  return meanSquare(readSamples(std::max<std::int64_t>(centeredAt - halfWindowSamples, 0),
                                std::min(centeredAt + halfWindowSamples, totalSamples)));
}

// A left fold: each chunk is merged into the list built from all chunks before it. A single chunk
// is returned as it is.
ChunkProcessor::TimedTokens ChunkProcessor::mergeAll(const std::vector<TimedTokens>& chunks,
                                                     const SpliceSafeIds& spliceSafeTokenIds,
                                                     const CaseVariantIds& caseVariantIds) const {
  if (chunks.empty()) return {};
  TimedTokens merged = chunks.front();
  for (std::size_t k = 1; k < chunks.size(); ++k) {
    merged = mergeChunks(merged, chunks[k], spliceSafeTokenIds, caseVariantIds);
  }
  return merged;
}

ASRResult ChunkProcessor::result(const AsrManager& manager, const TimedTokens& tokens,
                                 platform::TimePoint startTime) const {
  ASRResult result;
  result.processingTime = std::chrono::duration<double>(manager.clock().now() - startTime).count();
  std::vector<std::int64_t> ids, timestamps, durations;
  std::vector<float> confidences;
  for (const auto& token : tokens) {
    ids.push_back(token.token);
    timestamps.push_back(token.timestamp);
    confidences.push_back(token.confidence);
    durations.push_back(token.duration);
  }
  result.text = manager.convertTokensToText(ids);
  result.tokenTimings = manager.createTokenTimings(ids, timestamps, confidences, durations);
  const bool blank = result.text.find_first_not_of(" \t\n\r\v\f") == std::string::npos;
  result.confidence = manager.calculateConfidence(static_cast<std::int64_t>(ids.size()), blank, confidences);
  // The duration uses the configured sample rate, while planning assumes 16 kHz.
  result.duration = static_cast<double>(totalSamples) / static_cast<double>(manager.config().sampleRate);
  return result;
}

}  // namespace quenvox

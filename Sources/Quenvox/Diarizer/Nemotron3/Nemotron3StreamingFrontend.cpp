/*
 * Turns appended audio into fixed-size chunks of log-mel frames. append only buffers samples.
 * nextChunk first has computeMel turn each newly complete analysis frame into a mel frame,
 * applying pre-emphasis itself over a zero-padded sample window, and then slices left context,
 * core and right context out of the mel cache. audioStart_ and melCacheStart_ are the absolute
 * indices of the first held sample and mel frame, so both buffers can drop their fronts:
 * computeMel keeps one sample before the next window, and nextChunk keeps the frames the next
 * chunk's left context needs.
 */
#include "Quenvox/Diarizer/Nemotron3/Nemotron3StreamingFrontend.hpp"

#include <algorithm>

#include "Quenvox/Shared/AudioMelSpectrogram.hpp"

namespace quenvox::nemotron3 {
namespace {

// Half an analysis frame: frame t reads samples 160 t - 256 up to 160 t + 256.
constexpr int half = Nemotron3StreamingFrontend::nFFT / 2;

}  // namespace

Nemotron3StreamingFrontend::Nemotron3StreamingFrontend(Nemotron3Config config)
    : config_(std::move(config)),
      mel_(std::make_unique<AudioMelSpectrogram>(AudioMelSpectrogram::Configuration{
          .sampleRate = 16000, .nMels = 128, .nFFT = nFFT, .hopLength = hop, .winLength = winLength, .preemph = 0})) {}

Nemotron3StreamingFrontend::~Nemotron3StreamingFrontend() = default;
Nemotron3StreamingFrontend::Nemotron3StreamingFrontend(Nemotron3StreamingFrontend&&) noexcept = default;
Nemotron3StreamingFrontend& Nemotron3StreamingFrontend::operator=(Nemotron3StreamingFrontend&&) noexcept = default;

void Nemotron3StreamingFrontend::reset() {
  audio_.clear();
  melCache_.clear();
  audioStart_ = samplesReceived_ = melCacheStart_ = melFramesComputed_ = nextCoreMel_ = 0;
}

void Nemotron3StreamingFrontend::append(std::span<const float> samples) {
  audio_.insert(audio_.end(), samples.begin(), samples.end());
  samplesReceived_ += static_cast<std::int64_t>(samples.size());
}

std::size_t Nemotron3StreamingFrontend::bufferedMelFrames() const {
  return melCache_.size() / static_cast<std::size_t>(config_.melFeatures);
}

std::int64_t Nemotron3StreamingFrontend::framesAvailable(std::int64_t n, bool final) {
  // Outside the final case frame t needs sample 160 t + 255, so 1000 samples give (1000 - 256) /
  // 160 + 1 = 5 frames; at the end the same 1000 samples give (1000 + 112) / 160 + 1 = 7.
  if (final) return n == 0 ? 0 : (n + nFFT - winLength) / hop + 1;
  return n < half ? 0 : (n - half) / hop + 1;
}

void Nemotron3StreamingFrontend::computeMel(bool final) {
  const std::int64_t n = samplesReceived_;
  const std::int64_t e = framesAvailable(n, final), f = melFramesComputed_;
  if (f >= e) return;
  // The window spans frames f to e - 1; with f 0 and e 5 it runs from sample -256 to 896, and
  // positions before 0 or past n stay zero.
  const std::int64_t first = hop * f - half, end = half + hop * (e - 1);
  window_.assign(static_cast<std::size_t>(end - first), 0.0f);
  for (std::int64_t i = std::max<std::int64_t>(first, 0); i < std::min(n, end); ++i) {
    const float sample = audio_[static_cast<std::size_t>(i - audioStart_)];
    // Only the stream's very first sample has no predecessor: later computations keep one.
    const float previous = i > audioStart_ ? audio_[static_cast<std::size_t>(i - 1 - audioStart_)] : 0.0f;
    // In double, as the whole-recording front end does, so both give the same frames.
    window_[static_cast<std::size_t>(i - first)] =
        i > audioStart_ ? static_cast<float>(sample - static_cast<double>(preemph_) * previous) : sample;
  }
  const auto frames = mel_->computeFlatTransposed(window_, 0.0f, AudioMelSpectrogram::PaddingMode::prePadded,
                                                  static_cast<int>(e - f));
  melCache_.insert(melCache_.end(), frames.mel.begin(),
                   frames.mel.begin() + static_cast<std::ptrdiff_t>((e - f) * config_.melFeatures));
  melFramesComputed_ = e;

  // Keep from the sample just before the next frame's first sample: its pre-emphasis needs it.
  const std::int64_t keep = std::min(n, std::max<std::int64_t>(hop * e - half - 1, 0));
  // keep is the next call's first minus one, so that call's loop finds the predecessor sample at
  // audioStart_; the front only ever moves forward.
  if (audioStart_ < keep) {
    audio_.erase(audio_.begin(), audio_.begin() + static_cast<std::ptrdiff_t>(keep - audioStart_));
    audioStart_ = keep;
  }
}

std::optional<Nemotron3Chunk> Nemotron3StreamingFrontend::nextChunk(bool final) {
  computeMel(final);
  const int sub = config_.subsamplingFactor, width = config_.melFeatures;
  const std::int64_t lcMel = sub * config_.chunkLeftContext, rcMel = sub * config_.chunkRightContext;
  const std::int64_t coreMel = sub * config_.chunkLen;
  const std::int64_t h = melFramesComputed_, c = nextCoreMel_;
  // Unless final, wait for the core plus the full right context; at the end, release while any
  // core frame remains.
  if (final ? c >= h : h < c + coreMel + rcMel) return std::nullopt;

  const std::int64_t coreEnd = std::min(c + coreMel, h);
  const std::int64_t rightOffset = std::min(h - coreEnd, rcMel);
  const std::int64_t leftOffset = std::min(c, lcMel);
  const std::int64_t start = c - leftOffset;
  const std::int64_t length = coreEnd + rightOffset - start;

  Nemotron3Chunk chunk;
  // Zero-padded to the full chunk width, so a short final chunk has trailing zeros; length tells
  // how many rows are real.
  chunk.features.assign(static_cast<std::size_t>(config_.chunkMelFrames()) * width, 0.0f);
  const std::int64_t copied = std::min<std::int64_t>(length, config_.chunkMelFrames());
  // Indices are relative to melCacheStart_; the previous drop stopped at the last chunk's coreEnd
  // - lcMel, never after this start = c - min(c, lcMel).
  const auto from = melCache_.begin() + static_cast<std::ptrdiff_t>((start - melCacheStart_) * width);
  std::copy(from, from + static_cast<std::ptrdiff_t>(copied * width), chunk.features.begin());
  chunk.length = static_cast<int>(length);
  chunk.leftOffset = static_cast<int>(leftOffset);
  chunk.rightOffset = static_cast<int>(rightOffset);
  nextCoreMel_ = coreEnd;

  // Drop frames older than the next chunk's left context, but never more than are held.
  const std::int64_t needed = coreEnd - lcMel;
  if (needed > melCacheStart_) {
    const std::int64_t dropped = std::min<std::int64_t>(needed - melCacheStart_, h - melCacheStart_);
    melCache_.erase(melCache_.begin(), melCache_.begin() + static_cast<std::ptrdiff_t>(dropped * width));
    melCacheStart_ += dropped;
  }
  return chunk;
}

}  // namespace quenvox::nemotron3

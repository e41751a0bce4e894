/*
 * Turns audio into model-ready mel chunks. Samples are resampled to the model rate into the audio
 * queue. processAudioQueueLocked pops whole audio chunks, computes mel frames, scales them and
 * subtracts a running per-band mean, and then feeds the mel queue. emitNextChunk pops one mel
 * chunk into a reused model input together with its slice of the decoder mask. One mutex, lock_,
 * guards the queues, the running means and the mask position, and methods ending in Locked expect
 * it to be held. Snapshots copy all of that state plus the model state, so rollback can restore
 * it.
 */
#include "Quenvox/Diarizer/LS-EEND/LSEENDFeatureProvider.hpp"

#include <algorithm>

#include "Quenvox/Diarizer/LS-EEND/LSEENDError.hpp"
#include "Quenvox/Shared/AudioMelSpectrogram.hpp"

namespace quenvox {
namespace {

StreamingChunkQueue audioQueueFor(const LSEENDMetadata& m) {
  const std::int64_t half = m.nFFT() / 2;
  // One audio chunk holds hopLength samples for each of the chunkSize * subsampling mel frames
  // that form one mel chunk.
  return StreamingChunkQueue(m.chunkSize * m.subsampling * m.hopLength, half, half - m.hopLength, 1);
}

StreamingChunkQueue melQueueFor(const LSEENDMetadata& m) {
  return StreamingChunkQueue(m.chunkSize * m.subsampling, m.contextSize, m.contextSize - m.subsampling + 1, m.nMels);
}

std::unique_ptr<AudioMelSpectrogram> melFor(const LSEENDMetadata& m) {
  return std::make_unique<AudioMelSpectrogram>(AudioMelSpectrogram::Configuration{
      .sampleRate = static_cast<int>(m.sampleRate),
      .nMels = static_cast<int>(m.nMels),
      .nFFT = static_cast<int>(m.nFFT()),
      .hopLength = static_cast<int>(m.hopLength),
      .winLength = static_cast<int>(m.winLength),
      .preemph = 0,
      .padTo = 1,
      .logFloor = 1e-10f,
      .logFloorMode = AudioMelSpectrogram::LogFloorMode::clamped,
      .windowPeriodic = true});
}

}  // namespace

// A snapshot restores the queues, means, mask position and model state. Without one, everything
// starts empty or at zero.
LSEENDFeatureProvider::LSEENDFeatureProvider(const LSEENDMetadata& metadata, std::optional<Snapshot> snapshot)
    : metadata_(metadata),
      melSpectrogram_(melFor(metadata)),
      converter_(static_cast<double>(metadata.sampleRate)),
      melQueue_(snapshot ? snapshot->melQueue : melQueueFor(metadata)),
      audioQueue_(snapshot ? snapshot->audioQueue : audioQueueFor(metadata)),
      cmnMean_(snapshot ? snapshot->cmnMean : std::vector<float>(static_cast<std::size_t>(metadata.nMels), 0.0f)),
      cmnCount_(snapshot ? snapshot->cmnCount : 0),
      decoderMaskEnd_(snapshot ? snapshot->decoderMaskEnd : 0),
      flushSampleCount_(metadata.hopLength * (metadata.contextSize + metadata.convDelay * metadata.subsampling) +
                        metadata.nFFT() / 2),
      chunkFrames_(metadata.chunkSize),
      nMels_(metadata.nMels) {
  // The mask is convDelay zeros followed by chunkSize ones, and emitNextChunk slides a chunk-wide
  // window along it.
  decoderMask_.assign(static_cast<std::size_t>(metadata.convDelay), 0.0f);
  decoderMask_.resize(static_cast<std::size_t>(metadata.convDelay + metadata.chunkSize), 1.0f);
  input_ = std::make_unique<LSEENDInput>(metadata, snapshot ? std::optional(snapshot->state) : std::nullopt);
}

LSEENDFeatureProvider::~LSEENDFeatureProvider() = default;

void LSEENDFeatureProvider::enqueueAudio(std::span<const float> samples, std::optional<double> sampleRate,
                                         bool eagerPreprocessing) {
  if (!sampleRate) {
    const std::lock_guard guard(lock_);
    audioQueue_.append(samples);
    if (eagerPreprocessing) processAudioQueueLocked();
    return;
  }
  // Converted before the lock is taken; a failure enqueues nothing.
  const auto converted = samples.empty() ? std::vector<float>() : converter_.resample(samples, *sampleRate);
  const std::lock_guard guard(lock_);
  audioQueue_.append(converted);
  if (eagerPreprocessing) processAudioQueueLocked();
}

std::int64_t LSEENDFeatureProvider::enqueueAudioFile(const std::filesystem::path& file) {
  const auto samples = converter_.resampleAudioFile(file);
  const std::lock_guard guard(lock_);
  audioQueue_.append(samples);
  processAudioQueueLocked();
  return static_cast<std::int64_t>(samples.size());
}

// The caller must hold lock_. When no whole audio chunk is ready, nothing happens.
void LSEENDFeatureProvider::processAudioQueueLocked() {
  const auto block = audioQueue_.popAllChunks();
  if (!block) return;
  auto mel = melSpectrogram_->computeFlatTransposed(*block, 0.0f, AudioMelSpectrogram::PaddingMode::prePadded,
                                                    std::nullopt);
  const auto width = static_cast<std::size_t>(nMels_);
  const auto frames = static_cast<std::size_t>(mel.melLength);
  // Trims the output to melLength frames.
  mel.mel.resize(frames * width);
  for (std::size_t f = 0; f < frames; ++f) {
    float* frame = mel.mel.data() + f * width;
    ++cmnCount_;
    const float weight = 1.0f / static_cast<float>(cmnCount_);
    // The mean includes the frame it normalises: a stream's first frame becomes all zeros.
    for (std::size_t band = 0; band < width; ++band) {
      const float value = frame[band] * log10Scale;
      // The update is an incremental mean. With a band's values 2 then 4, the mean goes 2 then 3
      // and the outputs are 0 then 1.
      cmnMean_[band] += (value - cmnMean_[band]) * weight;
      frame[band] = value - cmnMean_[band];
    }
  }
  melQueue_.append(mel.mel);
}

// Returns the provider's own input object, which is overwritten on each call, or null when no mel
// chunk is ready.
LSEENDInput* LSEENDFeatureProvider::emitNextChunk() {
  const std::lock_guard guard(lock_);
  processAudioQueueLocked();
  const auto chunk = melQueue_.popNextChunk();
  if (!chunk) return nullptr;
  const auto maskLength = static_cast<std::int64_t>(decoderMask_.size());
  // With convDelay 15 and chunkSize 10, the mask has 25 entries. The windows end at 10, 20 and
  // then 25 for good, covering 10 zeros, then 5 zeros and 5 ones, then only ones, with warmup
  // counts of 10, 5 and 0.
  const std::int64_t end = std::min(maskLength, decoderMaskEnd_ + chunkFrames_);
  decoderMaskEnd_ = end;
  LSEENDInput::copyInto(std::span(decoderMask_).subspan(static_cast<std::size_t>(end - chunkFrames_),
                                                        static_cast<std::size_t>(chunkFrames_)),
                        *input_->decoderMask());
  LSEENDInput::copyInto(*chunk, *input_->melFeatures());
  input_->warmupFrames = std::min(chunkFrames_, maskLength - end);
  return input_.get();
}

void LSEENDFeatureProvider::drainRightContextWithSilence(bool flush) {
  const std::lock_guard guard(lock_);
  const std::vector<float> silence(static_cast<std::size_t>(flushSampleCount_), 0.0f);
  audioQueue_.append(silence);
  const std::int64_t chunk = audioQueue_.chunkFloats;
  // Rounds the unread audio beyond the context up to whole chunks. With a 16000 chunk, 256 context
  // and 40000 unread, the rest is 7744, so 8256 zeros are added. The outer modulo adds nothing
  // when the rest is already 0.
  const std::int64_t rest = std::max<std::int64_t>(0, audioQueue_.unreadFloats() - audioQueue_.contextFloats) % chunk;
  audioQueue_.append(std::vector<float>(static_cast<std::size_t>((chunk - rest) % chunk), 0.0f));
  if (flush) processAudioQueueLocked();
}

// Counts only mel chunks; audio that has not been processed yet is not included.
std::int64_t LSEENDFeatureProvider::readyChunks() const {
  const std::lock_guard guard(lock_);
  return melQueue_.readyChunks();
}

LSEENDFeatureProvider::Snapshot LSEENDFeatureProvider::takeSnapshot() const {
  const std::lock_guard guard(lock_);
  return Snapshot{input_->state().copy(), melQueue_, audioQueue_, cmnMean_, cmnCount_, decoderMaskEnd_};
}

void LSEENDFeatureProvider::rollback(Snapshot snapshot, bool keepingState) {
  const std::lock_guard guard(lock_);
  // keepingState leaves the current model state in place and discards the snapshot's.
  if (!keepingState) input_->setState(std::move(snapshot.state));
  melQueue_ = std::move(snapshot.melQueue);
  audioQueue_ = std::move(snapshot.audioQueue);
  cmnMean_ = std::move(snapshot.cmnMean);
  cmnCount_ = snapshot.cmnCount;
  decoderMaskEnd_ = snapshot.decoderMaskEnd;
}

void LSEENDFeatureProvider::reset(bool keepingState) {
  const std::lock_guard guard(lock_);
  std::fill(cmnMean_.begin(), cmnMean_.end(), 0.0f);
  cmnCount_ = 0;
  decoderMaskEnd_ = 0;
  melQueue_.reset();
  audioQueue_.reset();
  // keepingState keeps the model state while the queues and means start over.
  if (!keepingState) input_->resetState();
}

StreamingChunkQueue LSEENDFeatureProvider::audioQueue() const {
  const std::lock_guard guard(lock_);
  return audioQueue_;
}

StreamingChunkQueue LSEENDFeatureProvider::melQueue() const {
  const std::lock_guard guard(lock_);
  return melQueue_;
}

}  // namespace quenvox

#pragma once

// The package's log-mel front end: Hann-windowed frames of pre-emphasised audio, power
// spectrum by an exact real DFT (double precision), a Slaney-scale area-normalised
// triangular filterbank applied as one sparse pass over the bins (each bin feeds at most two
// bands), and a natural logarithm guarded by a floor, taken over a whole frame at once. Each consumer owns an
// instance with its model family's parameters, named over the standard 16 kHz front end:
//
//   AudioMelSpectrogram mel({.nMels = 80, .padTo = 16});
//
// The flat operations reuse preallocated work buffers (no allocation per frame), so an
// instance serves one caller at a time.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace quenvox {

class AudioMelSpectrogram {
 public:
  enum class LogFloorMode { additive = 0, clamped = 1 };  // log(x + floor) or log(max(x, floor))
  enum class PaddingMode { center = 0, prePadded = 1 };   // nFFT/2 zeros each side, or none

  static constexpr float defaultPreemph = 0.97f;

  // The front end's parameters; the defaults are the standard configuration.
  struct Configuration {
    int sampleRate = 16000;                             // Hz
    int nMels = 128;                                    // mel bands
    int nFFT = 512;                                     // DFT length, samples
    int hopLength = 160;                                // samples between frame starts
    int winLength = 400;                                // Hann window, samples; at most nFFT
    float preemph = defaultPreemph;                     // 0: no pre-emphasis
    int padTo = 1;                                      // frame-count multiple of the flat outputs
    float logFloor = 5.9604645e-8f;                     // 2^-24
    LogFloorMode logFloorMode = LogFloorMode::additive;
    bool windowPeriodic = false;                        // periodic or symmetric Hann window
  };

  struct Result {
    std::vector<std::vector<std::vector<float>>> mel;  // [1][nMels][frames]
    int melLength = 0;
  };
  struct FlatResult {
    std::vector<float> mel;
    int melLength = 0;  // frames computed
    int numFrames = 0;  // frames in the layout (padded to a multiple of padTo)
  };

  // Throws std::invalid_argument unless sampleRate > 0, nMels >= 0, nFFT >= 0, hopLength >= 1
  // and 0 <= winLength <= nFFT.
  explicit AudioMelSpectrogram(const Configuration& configuration);
  // The standard configuration.
  AudioMelSpectrogram();
  ~AudioMelSpectrogram();
  AudioMelSpectrogram(const AudioMelSpectrogram&) = delete;
  AudioMelSpectrogram& operator=(const AudioMelSpectrogram&) = delete;

  // No padding and no pre-emphasis; the window sits at the start of each nFFT frame.
  Result compute(std::span<const float> audio);
  // Center padding and pre-emphasis; band-major layout (band j of frame i at j x numFrames + i).
  FlatResult computeFlat(std::span<const float> audio, float lastAudioSample);
  // What computeFlat gives for `sampleCount` samples: the frames computed (melLength) and the
  // frames of the layout (numFrames); (0, 1) for no samples.
  struct FrameCounts {
    std::int64_t melLength = 0;
    std::int64_t numFrames = 1;
  };
  FrameCounts flatFrameCounts(std::int64_t sampleCount) const;
  // computeFlat into caller memory of at least nMels x numFrames floats, for callers that run
  // chunk after chunk: the padded signal lives in a buffer the instance keeps, so chunks of a
  // steady length allocate nothing. Throws std::invalid_argument when `out` is too small.
  FrameCounts computeFlatInto(std::span<const float> audio, float lastAudioSample, std::span<float> out);
  // Frame-major layout (band j of frame i at i x nMels + j). `expectedFrameCount` overrides
  // the frame count; frames past the signal hold log(floor).
  FlatResult computeFlatTransposed(std::span<const float> audio, float lastAudioSample, PaddingMode paddingMode,
                                   std::optional<int> expectedFrameCount);
  FlatResult computeFlatTransposed(std::span<const float> audio, float lastAudioSample);
  // The same into `result`, whose buffer keeps its capacity between calls: a caller that
  // computes windows of one size allocates nothing after the first.
  void computeFlatTransposed(std::span<const float> audio, float lastAudioSample, PaddingMode paddingMode,
                             std::optional<int> expectedFrameCount, FlatResult& result);
  // Frames [first, first + count) of the centre-padded frame-major layout above, into `out`
  // (count x nMels floats): only the samples those frames reach are pre-emphasised, so a
  // caller computes a few new frames of a long signal for the price of those frames. Throws
  // std::invalid_argument for a negative range or an `out` too small.
  void computeFramesTransposed(std::span<const float> audio, float lastAudioSample, std::int64_t first,
                               std::int64_t count, std::span<float> out);

  const std::vector<std::vector<float>>& getFilterbank() const { return melFilterbank_; }
  const std::vector<float>& getHannWindow() const { return hannWindow_; }
  int nFFT() const { return nFFT_; }
  int hopLength() const { return hopLength_; }
  int winLength() const { return winLength_; }

 private:
  struct FftSetup;

  // Fills signal_ with samples [begin, end) of the pre-emphasised (or copied) chunk with `pad`
  // zeros on each side.
  void padSignal(std::span<const float> audio, int pad, float lastAudioSample, bool emphasise, std::int64_t begin,
                 std::int64_t end);
  // Log-mel of the frame whose window starts at signal[start], placed `windowOffset` into the
  // nFFT buffer; band j goes to out[j x stride].
  void melFrame(const float* signal, std::int64_t length, std::int64_t start, int windowOffset, float* out,
                std::int64_t stride);
  // The floored natural logarithm of energies_, band j to out[j x stride].
  void logOfEnergies(float* out, std::int64_t stride);
  // The frames of signal_.
  void framesInto(int frames, float* out, std::int64_t frameStride, std::int64_t bandStride);

  int sampleRate_, nFFT_, hopLength_, winLength_;
  float fMin_, fMax_, preemph_, logFloor_;
  LogFloorMode logFloorMode_;
  int nMels_, padTo_;
  bool windowPeriodic_;
  std::vector<float> hannWindow_;
  std::vector<std::vector<float>> melFilterbank_;
  // The filterbank by frequency bin: the (at most) two bands a bin feeds, with their weights
  // (firstWeights_, secondWeights_), in runs of consecutive bins that feed the same two bands
  // (between two band centres). A missing band is nMels (a spare energy nobody reads); a bin of
  // a degenerate filterbank that feeds more bands keeps the rest in extraWeights_.
  struct BinRun {
    int firstBin, endBin;
    int firstBand, secondBand;
  };
  struct ExtraWeight {
    int bin, band;
    float weight;
  };
  std::vector<BinRun> binRuns_;
  std::vector<float> firstWeights_, secondWeights_;
  std::vector<ExtraWeight> extraWeights_;
  std::vector<float> energies_;  // one frame's band energies and the spare
  std::unique_ptr<FftSetup> fftSetup_;
  std::vector<float> powerSpec_;
  std::vector<float> signal_;  // the padded chunk being framed; kept to be reused
};

}  // namespace quenvox

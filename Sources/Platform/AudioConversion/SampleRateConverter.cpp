/*
 * Wraps a one-channel libsoxr resampler in a State that owns the soxr handle and two reusable
 * buffers. process feeds input in pieces, silences non-finite samples in a copy and appends
 * whatever soxr emits. finish drains the filter's tail by calling soxr with no input until nothing
 * comes. convert runs process, then finish, on a fresh converter.
 */
#include "Platform/AudioConversion/SampleRateConverter.hpp"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "Platform/AudioConversion/SampleRange.hpp"

namespace platform {
namespace {

// Aimed output per piece, 64 Ki samples, held as a double so the division by the ratio stays in
// floating point.
constexpr double kScratchSamples = 1 << 16;

}  // namespace

struct SampleRateConverter::State {
  soxr_t soxr = nullptr;
  double ratio = 1;
  std::vector<float> scratch;
  std::vector<float> finite;  // a piece of input with its non-finite samples silenced
  // Also runs when the constructor throws after state_ exists, so the handle is deleted only if it
  // was created.
  ~State() {
    if (soxr) soxr_delete(soxr);
  }
};

SampleRateConverter::SampleRateConverter(double inputRate, double outputRate, Quality quality)
    : state_(std::make_unique<State>()) {
  if (!supports(inputRate) || !supports(outputRate)) {
    throw std::invalid_argument("cannot convert audio from " + std::to_string(inputRate) + " Hz to " +
                                std::to_string(outputRate) + " Hz");
  }
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t recipe = soxr_quality_spec(quality == Quality::veryHigh ? SOXR_VHQ : SOXR_HQ, 0);
  const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);  // the caller's thread only
  soxr_error_t error = nullptr;
  state_->soxr = soxr_create(inputRate, outputRate, 1, &error, &io, &recipe, &runtime);
  if (error || !state_->soxr) {
    throw std::invalid_argument("cannot convert audio from " + std::to_string(inputRate) + " Hz to " +
                                std::to_string(outputRate) + " Hz: " + (error ? error : "unknown error"));
  }
  // Output samples per input sample, for example 16000 / 48000 = 1/3; it sizes the pieces and the
  // scratch buffer.
  state_->ratio = outputRate / inputRate;
}

SampleRateConverter::~SampleRateConverter() = default;

void SampleRateConverter::process(std::span<const float> input, std::vector<float>& output) {
  // Feed pieces that keep the converter's buffers in cache and one piece's output near
  // 64 Ki samples at any ratio.
  const auto piece = static_cast<std::size_t>(std::clamp(std::floor(kScratchSamples / state_->ratio), 1.0, kScratchSamples));
  // Piece sizes: at ratio 1/3, floor(65536 × 3) is clamped to 65536 input samples; at ratio 4 a
  // piece is 16384, whose output is again 65536.
  std::size_t position = 0;
  while (position < input.size()) {
    const std::size_t remaining = std::min(input.size() - position, piece);
    const float* samples = input.data() + position;
    // Only a piece holding a NaN or infinity is copied and zeroed; a clean piece goes to soxr
    // straight from the input.
    if (!allFinite({samples, remaining})) {
      state_->finite.assign(samples, samples + remaining);
      zeroNonFinite(state_->finite);
      samples = state_->finite.data();
    }
    // Room for the piece's expected output, rounded up, plus 256 samples of slack.
    state_->scratch.resize(static_cast<std::size_t>(std::ceil(static_cast<double>(remaining) * state_->ratio)) + 256);
    std::size_t consumed = 0, produced = 0;
    const soxr_error_t error = soxr_process(state_->soxr, samples, remaining, &consumed, state_->scratch.data(),
                                            state_->scratch.size(), &produced);
    if (error) throw std::runtime_error(std::string("sample-rate conversion failed: ") + error);
    output.insert(output.end(), state_->scratch.begin(), state_->scratch.begin() + static_cast<std::ptrdiff_t>(produced));
    // Advancing by what soxr consumed offers any unconsumed rest again on the next pass.
    position += consumed;
    if (consumed == 0 && produced == 0) break;  // the converter takes no more; never spin
  }
}

void SampleRateConverter::finish(std::vector<float>& output) {
  state_->scratch.resize(4096);
  for (;;) {
    std::size_t produced = 0;
    const soxr_error_t error =
        soxr_process(state_->soxr, nullptr, 0, nullptr, state_->scratch.data(), state_->scratch.size(), &produced);
    if (error) throw std::runtime_error(std::string("sample-rate conversion failed: ") + error);
    // A pass that yields nothing means the tail is drained; each pass takes up to 4096 samples.
    if (produced == 0) return;
    output.insert(output.end(), state_->scratch.begin(), state_->scratch.begin() + static_cast<std::ptrdiff_t>(produced));
  }
}

std::vector<float> SampleRateConverter::convert(std::span<const float> input, double inputRate, double outputRate,
                                                Quality quality) {
  SampleRateConverter converter(inputRate, outputRate, quality);
  std::vector<float> output;
  output.reserve(static_cast<std::size_t>(std::ceil(static_cast<double>(input.size()) * outputRate / inputRate)) + 16);
  converter.process(input, output);
  converter.finish(output);
  return output;
}

}  // namespace platform

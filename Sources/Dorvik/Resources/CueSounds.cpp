// Writes the application's cue sounds, "<name>.wav" for the sound of each recording cue, into
// the folder given: a short bright chime when a recording starts and a soft, falling pop when
// it stops. Run at build time; the files are installed with the application.
//
//   DorvikCueSounds <folder>

#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "DorvikCore/RecordingSound.hpp"

namespace {

constexpr int kRate = 44100;

// Two bell-like partials with a quick attack and an exponential decay.
std::vector<float> chime() {
  std::vector<float> samples(static_cast<std::size_t>(0.16 * kRate));
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double envelope = std::min(1.0, t / 0.003) * std::exp(-t / 0.035);
    samples[i] = static_cast<float>(envelope * (0.6 * std::sin(2 * std::numbers::pi * 1760 * t) +
                                                0.25 * std::sin(2 * std::numbers::pi * 2640 * t)));
  }
  return samples;
}

// A tone sliding from 520 Hz down to 260 Hz, gone within a tenth of a second.
std::vector<float> pop() {
  std::vector<float> samples(static_cast<std::size_t>(0.1 * kRate));
  double phase = 0;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const double t = static_cast<double>(i) / kRate;
    phase += 2 * std::numbers::pi * (260 + 260 * std::exp(-t / 0.02)) / kRate;
    const double envelope = std::min(1.0, t / 0.002) * std::exp(-t / 0.022);
    samples[i] = static_cast<float>(0.8 * envelope * std::sin(phase));
  }
  return samples;
}

bool write(const std::filesystem::path& file, const std::vector<float>& samples) {
  SF_INFO info{};
  info.samplerate = kRate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* out = sf_open(file.c_str(), SFM_WRITE, &info);
  if (!out) return false;
  const auto written = sf_writef_float(out, samples.data(), static_cast<sf_count_t>(samples.size()));
  return sf_close(out) == 0 && written == static_cast<sf_count_t>(samples.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  for (const auto sound : {dorvik::RecordingSound::started, dorvik::RecordingSound::stopped}) {
    const auto file = folder / (std::string(dorvik::systemSoundName(sound)) + ".wav");
    if (!write(file, sound == dorvik::RecordingSound::started ? chime() : pop())) {
      std::fprintf(stderr, "%s: cannot write %s\n", argv[0], file.c_str());
      return 1;
    }
  }
  return 0;
}

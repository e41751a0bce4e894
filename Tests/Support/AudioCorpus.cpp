/*
 * Builds the corpus from tones made here: WAV images through wavFile and WavBuilder, FLAC and MP3
 * images through encodedAudio, then shortened and bit-flipped copies of those images. tone spreads
 * one sine over the channels, and damaged flips bits with a seeded generator, so every call
 * returns the same bytes in the order of the add calls.
 */
#include "Support/AudioCorpus.hpp"

#include <cmath>
#include <limits>
#include <random>

#include "Support/EncodedAudio.hpp"
#include "Support/WavBuilder.hpp"
#include "Support/WavFile.hpp"

namespace testsupport {
namespace {

// `seconds` of a tone on every channel, a little quieter on each further channel.
std::vector<float> tone(int channels, int sampleRate, double seconds) {
  const auto mono = sine(440, seconds, sampleRate, 0.8f);
  std::vector<float> interleaved;
  interleaved.reserve(mono.size() * static_cast<std::size_t>(channels));
  for (const float sample : mono) {
    // Channel c gets the sample divided by c + 1, so a sample of 0.6 becomes 0.6, 0.3 and 0.2 on
    // the first three channels.
    for (int c = 0; c < channels; ++c) interleaved.push_back(sample / static_cast<float>(c + 1));
  }
  return interleaved;
}

// The same bytes with `count` bits flipped after the first `keep` bytes, the same for the same seed.
std::string damaged(std::string bytes, std::size_t keep, int count, unsigned seed) {
  std::mt19937 random(seed);
  // A file no longer than `keep` comes back unchanged. The same bit can be drawn twice and so
  // flipped back.
  for (int i = 0; i < count && bytes.size() > keep; ++i) {
    // The position lies in [keep, size): with keep 64 and 1000 bytes, it is 64 plus a draw modulo
    // 936.
    const std::size_t at = keep + random() % (bytes.size() - keep);
    // One of the byte's eight bits is toggled.
    bytes[at] = static_cast<char>(bytes[at] ^ (1 << (random() % 8)));
  }
  return bytes;
}

}  // namespace

std::vector<AudioCorpusFile> audioCorpus() {
  std::vector<AudioCorpusFile> files;
  const auto add = [&](std::string name, std::string bytes) { files.push_back({std::move(name), std::move(bytes)}); };

  add("pcm8-mono-8000.wav", wavFile(tone(1, 8000, 0.1), 1, 8000, WavEncoding::pcm8));
  // Kept by name because both cut WAV files below are taken from it.
  const auto pcm16 = wavFile(tone(2, 44100, 0.05), 2, 44100, WavEncoding::pcm16);
  add("pcm16-stereo-44100.wav", pcm16);
  add("pcm24-mono-16000.wav", wavFile(tone(1, 16000, 0.1), 1, 16000, WavEncoding::pcm24));
  add("float32-stereo-48000.wav", wavFile(tone(2, 48000, 0.05), 2, 48000, WavEncoding::float32));
  add("pcm16-six-channels-48000.wav", wavFile(tone(6, 48000, 0.02), 6, 48000, WavEncoding::pcm16));
  const float infinity = std::numeric_limits<float>::infinity();
  add("float32-out-of-range.wav",
      wavFile({0.5f, 1.5f, -3.0f, std::nanf(""), infinity, -infinity, -0.25f}, 1, 16000, WavEncoding::float32));

  // Headers that declare what no recording is: a rate of 1 Hz, 10 MHz with 26 channels, a
  // data chunk far longer than the file.
  add("rate-1hz.wav", wavFile(std::vector<float>(20000, 0.1f), 1, 1));
  // 260 samples over 26 channels make 10 frames.
  add("rate-10mhz-26-channels.wav", wavFile(std::vector<float>(260, 0.1f), 26, 10'000'000));
  add("data-beyond-file.wav",
      WavBuilder().format(1, 1, 16000, 16).chunk("data", std::string(2000, '\x10'), 0xFFFFFFF0u).bytes());
  add("cut-in-header.wav", pcm16.substr(0, 30));
  // Half the image plus one byte.
  add("cut-in-data.wav", pcm16.substr(0, pcm16.size() / 2 + 1));

  const auto flac = encodedAudio(AudioContainer::flac, tone(1, 16000, 0.25), 1, 16000);
  add("mono-16000.flac", flac);
  add("cut-in-half.flac", flac.substr(0, flac.size() / 2));
  // The first 64 bytes stay intact, and 24 bits are flipped after them with seed 1.
  add("damaged.flac", damaged(flac, 64, 24, 1));
  const auto mp3 = encodedAudio(AudioContainer::mp3, tone(1, 16000, 0.5), 1, 16000);
  add("mono-16000.mp3", mp3);
  add("stereo-44100.mp3", encodedAudio(AudioContainer::mp3, tone(2, 44100, 0.2), 2, 44100));
  add("cut-in-half.mp3", mp3.substr(0, mp3.size() / 2));
  add("cut-after-first-frame.mp3", mp3.substr(0, 200));
  // Seeds 1 to 4 give four different files. With `keep` at 0 the opening bytes can be hit too.
  for (unsigned seed = 1; seed <= 4; ++seed) add("damaged-" + std::to_string(seed) + ".mp3", damaged(mp3, 0, 30, seed));
  return files;
}

}  // namespace testsupport

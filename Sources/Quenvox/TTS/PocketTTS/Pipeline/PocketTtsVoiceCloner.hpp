#pragma once

// Turns a short recording into a PocketTTS voice through the Mimi encoder (a fixed 10 s
// window, at least 1 s of audio), optionally reprojecting the shared encoder's frames into the
// pack's space, and saves and loads cloned voices as headerless little-endian float files.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "Platform/NeuralRuntime/MLModel.hpp"
#include "Platform/NeuralRuntime/MLMultiArray.hpp"
#include "Quenvox/TTS/PocketTTS/Assets/PocketTtsVoiceData.hpp"

namespace quenvox::pockettts {

struct PocketTtsVoiceCloner {
  static constexpr std::int64_t sampleRate = 24000;
  static constexpr std::int64_t frameSize = 1920;
  static constexpr std::int64_t encoderInputSamples = 240000;
  static constexpr std::int64_t maxVoiceFrames = 125;
  static constexpr double minDurationSeconds = 1.0;
  static constexpr double maxDurationSeconds = 10.0;

  // Two 1024 x 32 row-major matrices: the shared encoder's frames to 32 values (P), and those
  // to the pack's frames (W).
  struct SpeakerProjection {
    std::vector<float> encoderRecoverPinv;
    std::vector<float> targetProj;
    bool operator==(const SpeakerProjection&) const = default;
  };

  static PocketTtsVoiceData cloneVoice(const std::filesystem::path& audioFile, const platform::MLModel& encoder,
                                       const std::optional<SpeakerProjection>& projection);
  static PocketTtsVoiceData cloneVoice(const std::vector<float>& samples, const platform::MLModel& encoder,
                                       const std::optional<SpeakerProjection>& projection);
  // Refuses a prompt that is empty or not whole 1024-value frames; replaces the file atomically.
  static void saveVoice(const PocketTtsVoiceData& voice, const std::filesystem::path& file);
  // Gives the size errors of voiceFromBytes from the opened file's size, before a byte is read,
  // so a file of more than 125 frames is never read. Read errors pass unchanged
  // (platform::FileError); anything but a regular file is refused before it is read.
  static PocketTtsVoiceData loadVoice(const std::filesystem::path& file);
  // The bytes of a voice file as a voice, or the size error.
  static PocketTtsVoiceData voiceFromBytes(const std::string& bytes, const std::string& fileName);

  static std::vector<float> loadAudio(const std::filesystem::path& file);
  // The first `frames` frames of an encoder output [1, T, D], frame-major, any strides.
  static std::vector<float> extractConditioning(const platform::MLMultiArray& output, std::int64_t frames,
                                                std::int64_t embDim);
  // C x P x W^T, frame by frame.
  static std::vector<float> reproject(const std::vector<float>& conditioning, std::int64_t frames,
                                      const SpeakerProjection& projection);
};

}  // namespace quenvox::pockettts

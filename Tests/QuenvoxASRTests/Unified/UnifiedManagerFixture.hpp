#pragma once

// What the tests of the two unified engines share: the model doubles in a folder, audio
// buffers, and joint scripts.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "Platform/AudioConversion/AudioPCMBuffer.hpp"
#include "Support/CapturingLogSink.hpp"
#include "Support/Parakeet/UnifiedModelDoubles.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace unifiedtest {

inline constexpr std::int64_t blank = 1024;

// 16 kHz mono float samples as the platform buffer the engines take.
inline platform::AudioPCMBuffer buffer(const std::vector<float>& samples) {
  const auto format = platform::AudioFormat::make(platform::AudioCommonFormat::pcmFormatFloat32, 16000, 1, false);
  auto pcm = platform::AudioPCMBuffer::make(*format, static_cast<std::uint32_t>(std::max<std::size_t>(samples.size(), 1)));
  pcm->setChannelFromFloat(0, samples);
  pcm->setFrameLength(static_cast<std::uint32_t>(samples.size()));
  return std::move(*pcm);
}

inline platform::AudioPCMBuffer silence(std::int64_t samples) {
  return buffer(std::vector<float>(static_cast<std::size_t>(samples), 0.01f));
}

// One token per encoder frame, token = local frame (the encoder double's frame value), then
// the blank.
inline testsupport::JointDecision tokenPerFrame(std::int64_t frame, std::int64_t lastToken) {
  return lastToken == frame ? testsupport::JointDecision{.token = blank}
                            : testsupport::JointDecision{.token = frame, .probability = 0.5f};
}

class UnifiedFixture : public testing::Test {
 protected:
  std::filesystem::path modelSet(testsupport::JointScript script, testsupport::UnifiedModelSetOptions options) {
    options.probe = probe;
    const auto folder = temp.path() / ("set" + std::to_string(sets++));
    testsupport::writeUnifiedModelSet(folder, std::move(script), options);
    return folder;
  }

  testsupport::TemporaryDirectory temp;
  std::shared_ptr<testsupport::FrontEndProbe> probe = std::make_shared<testsupport::FrontEndProbe>();
  testsupport::ScopedLogCapture log;
  int sets = 0;
};

}  // namespace unifiedtest

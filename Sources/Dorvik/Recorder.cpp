#include "Dorvik/Recorder.hpp"

#include <exception>

#include "Dorvik/RecorderError.hpp"
#include "Dorvik/SpeechSampleConverter.hpp"
#include "Platform/Audio/AudioError.hpp"

namespace dorvik {

Recorder::Recorder(platform::AudioSystem& audio) : audio_(audio) {}

Recorder::~Recorder() {
  // The capture thread reaches this object; it must be stopped before any member goes.
  if (engine_) engine_->stop();
}

bool Recorder::needsNewCapture(const std::optional<platform::AudioDeviceID>& device) const {
  if (!engine_) return true;
  if (device) return engineDevice_ != device;
  // A capture of the default input is bound to the device that was the default when it
  // opened; follow the system when the default has changed since.
  return engineDevice_.has_value() || audio_.defaultInputDevice() != engineDefault_;
}

void Recorder::openCapture(const std::optional<platform::AudioDeviceID>& device) {
  engine_.reset();
  engineDevice_.reset();
  engineDefault_.reset();
  const auto currentDefault = audio_.defaultInputDevice();
  try {
    engine_ = audio_.openCapture(device);
  } catch (const platform::AudioError& error) {
    if (error.code() != platform::AudioError::Code::deviceUnavailable) throw;
    // The default input that cannot be bound leaves nothing to record from.
    if (device) throw RecorderError::deviceUnavailable();
    throw RecorderError::noInputDevice();
  }
  engineDevice_ = device;
  if (!device) engineDefault_ = currentDefault;
}

void Recorder::begin(std::optional<platform::AudioDeviceID> device) {
  if (capturing_) {
    engine_->stop();
    capturing_ = false;
  }
  converter_.reset();
  if (needsNewCapture(device)) openCapture(device);
  {
    std::lock_guard guard(lock_);
    samples_.clear();  // keeps its storage for the next recording
  }
  const auto format = engine_->inputFormat();
  if (!format.isUsable()) throw RecorderError::noInputDevice();
  try {
    converter_ = std::make_unique<SpeechSampleConverter>(format);
  } catch (const std::invalid_argument&) {
    throw RecorderError::noInputDevice();
  }
  inputLost_ = false;
  try {
    engine_->start(
        framesPerBuffer, [this](const platform::AudioBufferView& buffer) { append(buffer); },
        [this](const platform::AudioError&) { inputLost_ = true; });
  } catch (...) {
    converter_.reset();
    throw;
  }
  capturing_ = true;
}

void Recorder::append(const platform::AudioBufferView& buffer) {
  if (!converter_) return;
  converted_.clear();
  try {
    converter_->process(buffer, converted_);
  } catch (const std::exception&) {
    return;  // a buffer that cannot be converted is dropped; the recording goes on
  }
  std::lock_guard guard(lock_);
  samples_.insert(samples_.end(), converted_.begin(), converted_.end());
}

std::vector<float> Recorder::end() {
  if (capturing_) {
    engine_->stop();  // from here on no buffer arrives
    capturing_ = false;
    // The resampler holds back the last few milliseconds of the recording until the stream
    // ends; without this flush every recording would lose its tail.
    std::vector<float> tail;
    try {
      converter_->finish(tail);
    } catch (const std::exception&) {
      tail.clear();
    }
    converter_.reset();
    std::lock_guard guard(lock_);
    samples_.insert(samples_.end(), tail.begin(), tail.end());
  }
  // A capture whose device went away is bound to nothing: the next recording opens anew.
  if (inputLost_) engine_.reset();
  std::lock_guard guard(lock_);
  return samples_;
}

std::size_t Recorder::sampleCount() const {
  std::lock_guard guard(lock_);
  return samples_.size();
}

std::vector<float> Recorder::snapshot() const {
  std::lock_guard guard(lock_);
  return samples_;
}

}  // namespace dorvik

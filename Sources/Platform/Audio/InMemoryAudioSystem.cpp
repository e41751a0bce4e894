/*
 * Simulates an audio machine in memory: devices, the default input, authorization and the refusal
 * switches live in one Shared block under one mutex, which the setters change and the queries
 * read. Each openCapture registers a Stream weakly in Shared and returns a Capture holding it;
 * capture() hands samples, on the caller's thread, to every running stream on that device, and
 * removeDevice ends those streams with captureLost. The shared mutex is released before any stream
 * mutex is taken or any listener is notified.
 */
#include "Platform/Audio/InMemoryAudioSystem.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "Platform/Audio/AudioError.hpp"
#include "Platform/Core/Listeners.hpp"

namespace platform {

// One capture's delivery state; its mutex is held while the handler runs, so that stop()
// waits for a buffer being delivered.
struct InMemoryAudioSystem::Stream {
  std::mutex mutex;
  // Stays 0 when openCapture had neither a device nor a default input; ids start at 1, so no
  // device matches it and such a stream never gets buffers or failures.
  AudioDeviceID device = 0;
  CaptureFormat format;
  AudioCapture::BufferHandler handler;  // set while running
  AudioCapture::FailureHandler onFailure;
};

struct InMemoryAudioSystem::Shared {
  struct Entry {
    AudioDeviceID id;
    Device device;
    // While set, openCapture on this device throws deviceUnavailable; running captures are
    // untouched.
    bool bindingRefused = false;
  };

  mutable std::mutex mutex;
  std::vector<Entry> devices;
  std::optional<AudioDeviceID> defaultInput;
  // Ids start at 1 so 0 keeps meaning no device, and are never reused: after devices 1 and 2,
  // removing 2 and adding one gives 3.
  AudioDeviceID nextID = 1;
  bool startRefused = false;
  CaptureAuthorization authorization = CaptureAuthorization::authorized;
  // What requestCaptureAccess turns a notDetermined authorization into; a decided one stays as is.
  CaptureAuthorization accessAnswer = CaptureAuthorization::authorized;
  int accessRequests = 0;
  // Weak so a destroyed Capture's stream drops out by itself; expired entries are pruned on each
  // openCapture.
  std::vector<std::weak_ptr<Stream>> streams;
  std::shared_ptr<Listeners<AudioDeviceEvent>> listeners = Listeners<AudioDeviceEvent>::make();

  const Entry* find(AudioDeviceID id) const {
    const auto found = std::find_if(devices.begin(), devices.end(), [&](const Entry& e) { return e.id == id; });
    return found == devices.end() ? nullptr : &*found;
  }
  // The pointer is valid only while the mutex is held and devices is unchanged, since erase and
  // push_back move entries.
  Entry* find(AudioDeviceID id) { return const_cast<Entry*>(std::as_const(*this).find(id)); }
};

class InMemoryAudioSystem::Capture final : public AudioCapture {
 public:
  // The weak reference lets a Capture outlive the system: start then throws startFailed instead of
  // touching freed state.
  Capture(std::weak_ptr<Shared> shared, std::shared_ptr<Stream> stream)
      : shared_(std::move(shared)), stream_(std::move(stream)) {}
  ~Capture() override { stop(); }

  CaptureFormat inputFormat() const override { return stream_->format; }

  // The frame count is ignored: each buffer is exactly what capture() is given. startRefused is
  // checked before any handler is stored, so a refused start leaves the stream as it was.
  void start(std::size_t, BufferHandler handler, FailureHandler onFailure) override {
    const auto shared = shared_.lock();
    if (!shared) throw AudioError::startFailed("the audio system is gone");
    {
      std::lock_guard lock(shared->mutex);
      if (shared->startRefused) throw AudioError::startFailed("the simulated machine refuses to start");
    }
    std::lock_guard lock(stream_->mutex);
    stream_->handler = std::move(handler);
    stream_->onFailure = std::move(onFailure);
  }

  // Clearing under the stream mutex waits out a delivery in progress; from a handler it would lock
  // the mutex its own thread already holds.
  void stop() override {
    std::lock_guard lock(stream_->mutex);
    stream_->handler = nullptr;
    stream_->onFailure = nullptr;
  }

 private:
  std::weak_ptr<Shared> shared_;
  std::shared_ptr<Stream> stream_;
};

InMemoryAudioSystem::InMemoryAudioSystem() : shared_(std::make_shared<Shared>()) {}
InMemoryAudioSystem::~InMemoryAudioSystem() = default;

std::vector<AudioDeviceInfo> InMemoryAudioSystem::devices() const {
  std::lock_guard lock(shared_->mutex);
  std::vector<AudioDeviceInfo> list;
  for (const auto& e : shared_->devices) list.push_back({e.id, e.device.uid, e.device.name, e.device.inputChannels});
  return list;
}

std::optional<AudioDeviceID> InMemoryAudioSystem::defaultInputDevice() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->defaultInput;
}

std::optional<AudioDeviceID> InMemoryAudioSystem::deviceID(std::string_view uid) const {
  std::lock_guard lock(shared_->mutex);
  for (const auto& e : shared_->devices) {
    if (e.device.uid == uid) return e.id;
  }
  return std::nullopt;
}

std::optional<std::string> InMemoryAudioSystem::deviceName(AudioDeviceID device) const {
  std::lock_guard lock(shared_->mutex);
  const auto* entry = shared_->find(device);
  if (!entry) return std::nullopt;
  return entry->device.name;
}

Subscription InMemoryAudioSystem::observe(AudioDeviceEvent event, std::function<void()> listener) {
  return shared_->listeners->add(event, std::move(listener));
}

CaptureAuthorization InMemoryAudioSystem::captureAuthorization() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->authorization;
}

// Every call is counted, decided or not, and answered runs synchronously on the caller's thread
// after the mutex is released.
void InMemoryAudioSystem::requestCaptureAccess(std::function<void()> answered) {
  {
    std::lock_guard lock(shared_->mutex);
    ++shared_->accessRequests;
    if (shared_->authorization == CaptureAuthorization::notDetermined) shared_->authorization = shared_->accessAnswer;
  }
  answered();
}

std::unique_ptr<AudioCapture> InMemoryAudioSystem::openCapture(std::optional<AudioDeviceID> device) {
  std::lock_guard lock(shared_->mutex);
  auto stream = std::make_shared<Stream>();
  // The default is resolved now; a later setDefaultInput does not move an open capture.
  const auto bound = device ? device : shared_->defaultInput;
  if (bound) {
    const auto* entry = shared_->find(*bound);
    if (!entry || entry->bindingRefused) throw AudioError::deviceUnavailable(*bound);
    stream->device = *bound;
    // A negative channel count is clamped to 0, which makes the format unusable.
    stream->format = {entry->device.sampleRate, static_cast<std::uint32_t>(std::max(entry->device.inputChannels, 0))};
  }
  std::erase_if(shared_->streams, [](const auto& s) { return s.expired(); });
  shared_->streams.push_back(stream);
  return std::make_unique<Capture>(shared_, std::move(stream));
}

AudioDeviceID InMemoryAudioSystem::addDevice(Device device) {
  AudioDeviceID id;
  {
    std::lock_guard lock(shared_->mutex);
    id = shared_->nextID++;
    shared_->devices.push_back({id, std::move(device)});
  }
  notify(AudioDeviceEvent::deviceList);
  return id;
}

void InMemoryAudioSystem::removeDevice(AudioDeviceID device) {
  bool wasDefault;
  {
    std::lock_guard lock(shared_->mutex);
    // An unknown device changes nothing and notifies no one.
    if (std::erase_if(shared_->devices, [&](const auto& e) { return e.id == device; }) == 0) return;
    wasDefault = shared_->defaultInput == device;
    if (wasDefault) shared_->defaultInput.reset();
  }
  // Captures running on the device end with a failure.
  for (const auto& stream : streamsOn(device)) {
    std::lock_guard lock(stream->mutex);
    if (!stream->handler) continue;
    stream->handler = nullptr;
    if (const auto onFailure = std::exchange(stream->onFailure, nullptr)) onFailure(AudioError::captureLost(device));
  }
  notify(AudioDeviceEvent::deviceList);
  if (wasDefault) notify(AudioDeviceEvent::defaultInput);
}

// Accepts any id, even an absent one, and notifies even when nothing changed.
void InMemoryAudioSystem::setDefaultInput(std::optional<AudioDeviceID> device) {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->defaultInput = device;
  }
  notify(AudioDeviceEvent::defaultInput);
}

void InMemoryAudioSystem::setBindingRefused(AudioDeviceID device, bool refused) {
  std::lock_guard lock(shared_->mutex);
  // Unknown devices are ignored.
  if (auto* entry = shared_->find(device)) entry->bindingRefused = refused;
}

void InMemoryAudioSystem::setStartRefused(bool refused) {
  std::lock_guard lock(shared_->mutex);
  shared_->startRefused = refused;
}

void InMemoryAudioSystem::setCaptureAuthorization(CaptureAuthorization authorization) {
  std::lock_guard lock(shared_->mutex);
  shared_->authorization = authorization;
}

void InMemoryAudioSystem::setCaptureAccessAnswer(CaptureAuthorization answer) {
  std::lock_guard lock(shared_->mutex);
  shared_->accessAnswer = answer;
}

int InMemoryAudioSystem::captureAccessRequests() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->accessRequests;
}

std::vector<std::shared_ptr<InMemoryAudioSystem::Stream>> InMemoryAudioSystem::streamsOn(AudioDeviceID device) const {
  std::vector<std::shared_ptr<Stream>> streams;
  std::lock_guard lock(shared_->mutex);
  for (const auto& weak : shared_->streams) {
    if (auto stream = weak.lock(); stream && stream->device == device) streams.push_back(std::move(stream));
  }
  return streams;
}

// Returns how many running streams took the buffer, 0 for an unknown device. On a 2-channel device
// 6 samples are 3 frames, while 5 samples, or any count on a 0-channel device, throw before
// anything is delivered.
std::size_t InMemoryAudioSystem::capture(AudioDeviceID device, std::span<const float> interleaved) {
  {
    std::lock_guard lock(shared_->mutex);
    const auto* entry = shared_->find(device);
    if (!entry) return 0;
    const auto channels = static_cast<std::size_t>(std::max(entry->device.inputChannels, 0));
    if (channels == 0 || interleaved.size() % channels != 0) {
      throw std::invalid_argument("captured samples must be whole frames of the device's channels");
    }
  }
  std::size_t delivered = 0;
  for (const auto& stream : streamsOn(device)) {
    std::lock_guard lock(stream->mutex);
    if (!stream->handler) continue;
    // Each stream's own format, fixed when it was opened, goes with the same samples.
    stream->handler(AudioBufferView{interleaved, stream->format});
    ++delivered;
  }
  return delivered;
}

void InMemoryAudioSystem::notify(AudioDeviceEvent event) { shared_->listeners->notify(event); }

}  // namespace platform

/*
 * Records one server source through a pa_stream. start() builds a 32-bit float stream at the
 * source's rate, channel count and channel map, connects it for recording, and blocks with the
 * loop lock held until the stream is ready, fails, or the start time-out passes. Once running, the
 * read callback reassembles whole frames and hands them to the buffer handler, and the state
 * callback turns a stream failure into a single captureLost. stop() and the destructor clear the
 * handlers, detach the callbacks and release the stream.
 */
#include "Platform/Audio/Linux/PulseCapture.hpp"

#include <pulse/pulseaudio.h>

#include <chrono>
#include <cstring>
#include <utility>

#include "Platform/Audio/AudioError.hpp"
#include "Platform/Audio/Linux/PulseConnection.hpp"

namespace platform {

PulseCapture::PulseCapture(std::shared_ptr<PulseConnection> connection, std::optional<PulseSource> source)
    : connection_(std::move(connection)), source_(std::move(source)) {}

PulseCapture::~PulseCapture() { stop(); }

CaptureFormat PulseCapture::inputFormat() const { return source_ ? source_->format : CaptureFormat{}; }

void PulseCapture::start(std::size_t framesPerBuffer, BufferHandler handler, FailureHandler onFailure) {
  // Checked before the lock is taken: a capture opened without a default input cannot start.
  if (!source_ || !source_->format.isUsable()) throw AudioError::startFailed("there is no input device");
  PulseConnection::Lock lock(*connection_);
  handler_ = std::move(handler);
  onFailure_ = std::move(onFailure);
  // A second start() while running only swaps the handlers; framesPerBuffer is not applied again.
  if (stream_) return;  // running: only the handlers change

  const auto& format = source_->format;
  pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, static_cast<std::uint32_t>(format.sampleRate),
                      static_cast<std::uint8_t>(format.channels)};
  pa_channel_map map;
  // If the stored map text does not parse, or disagrees with the channel count, a default layout
  // for that count is used instead.
  if (!pa_channel_map_parse(&map, source_->channelMap.c_str()) || map.channels != spec.channels) {
    pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
  }
  stream_ = pa_stream_new(connection_->context(), "Dictation", &spec, &map);
  // The handlers are cleared so that a failed start leaves none set.
  if (!stream_) {
    handler_ = nullptr;
    onFailure_ = nullptr;
    throw AudioError::startFailed(connection_->lastError());
  }
  pa_stream_set_state_callback(stream_, stateChanged, this);
  pa_stream_set_read_callback(stream_, readable, this);
  // (uint32_t)-1 in a buffer attribute lets the server choose that value; only fragsize, the
  // record fragment, is set here.
  constexpr auto serverChooses = static_cast<std::uint32_t>(-1);
  pa_buffer_attr attributes{serverChooses, serverChooses, serverChooses, serverChooses, serverChooses};
  // Example: 480 frames of 2 float channels ask for 480 × 8 = 3840 bytes per fragment.
  attributes.fragsize = static_cast<std::uint32_t>(framesPerBuffer * pa_frame_size(&spec));
  // ADJUST_LATENCY lets fragsize set the server's latency; DONT_MOVE makes the stream fail instead
  // of following another source, which is what ends the capture with captureLost.
  const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
  std::string failure;
  if (pa_stream_connect_record(stream_, source_->name.c_str(), &attributes, flags) < 0) {
    failure = connection_->lastError();
  }
  // The wait holds the loop lock; waitForSignal releases it so that stateChanged can run and
  // signal each change of state.
  const auto deadline = std::chrono::steady_clock::now() + startTimeout;
  while (failure.empty() && pa_stream_get_state(stream_) != PA_STREAM_READY) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // A failed or terminated stream ends the wait with the server's error.
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) {
      failure = connection_->lastError();
    } else if (left <= std::chrono::milliseconds::zero()) {
      failure = "the sound server did not answer";
    } else {
      connection_->waitForSignal(left);
    }
  }
  if (!failure.empty()) {
    // The partly connected stream is released before the throw; disconnect also clears the
    // handlers.
    disconnect();
    throw AudioError::startFailed(failure);
  }
  // Set only once the stream is ready, so stateChanged reports a loss only for a stream that was
  // running.
  running_ = true;
}

void PulseCapture::stop() {
  PulseConnection::Lock lock(*connection_);
  disconnect();
}

// Also drops the bytes of a split frame, so a later start does not begin partway through a frame.
void PulseCapture::disconnect() {
  handler_ = nullptr;
  onFailure_ = nullptr;
  running_ = false;
  partialFrame_.clear();
  if (!stream_) return;
  pa_stream_set_state_callback(stream_, nullptr, nullptr);
  pa_stream_set_read_callback(stream_, nullptr, nullptr);
  // Only a stream that is still good is disconnected; a failed one is just released.
  if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) pa_stream_disconnect(stream_);
  pa_stream_unref(stream_);
  stream_ = nullptr;
}

void PulseCapture::stateChanged(pa_stream* stream, void* data) {
  auto* capture = static_cast<PulseCapture*>(data);
  // Signals first, so a start() waiting for readiness wakes on every change of state.
  capture->connection_->signal();
  if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream)) || !capture->running_) return;
  // The source went away (or the server did): delivery ends here, and the owner hears once.
  capture->running_ = false;
  capture->handler_ = nullptr;
  // The exchange clears onFailure_ before calling it, so the owner hears of the loss only once.
  if (const auto onFailure = std::exchange(capture->onFailure_, nullptr)) {
    onFailure(AudioError::captureLost(capture->source_->index));
  }
}

void PulseCapture::readable(pa_stream* stream, std::size_t, void* data) {
  auto* capture = static_cast<PulseCapture*>(data);
  // A frame is four bytes per channel, and the server may deliver fragments that split a frame, so
  // bytes are gathered in partialFrame_ first.
  const auto channels = capture->source_->format.channels;
  const std::size_t frameBytes = sizeof(float) * channels;
  for (;;) {
    const void* bytes = nullptr;
    std::size_t length = 0;
    // Loops until no readable data is left; each fragment that is peeked must be dropped
    // afterwards.
    if (pa_stream_peek(stream, &bytes, &length) < 0 || length == 0) return;
    // A hole (no bytes for a stretch the server could not fill) is skipped.
    if (bytes && capture->handler_) {
      auto& pending = capture->partialFrame_;
      pending.insert(pending.end(), static_cast<const unsigned char*>(bytes),
                     static_cast<const unsigned char*>(bytes) + length);
      // Example: 2 channels give 8-byte frames; 20 pending bytes deliver 16 bytes (two frames) and
      // keep 4.
      const std::size_t whole = pending.size() / frameBytes * frameBytes;
      // Less than one whole frame so far: it waits for the next delivery (and an empty
      // buffer's data() may be null, which memcpy must not get).
      if (whole > 0) {
        // frames_ is reused for each delivery, resized to the whole frames that are available.
        capture->frames_.resize(whole / sizeof(float));
        std::memcpy(capture->frames_.data(), pending.data(), whole);
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(whole));
        capture->handler_(AudioBufferView{capture->frames_, capture->source_->format});
      }
    }
    // Dropped even when no handler is set or the fragment is a hole, so the stream keeps moving
    // forward.
    pa_stream_drop(stream);
  }
}

}  // namespace platform

/*
 * Decodes named WAV files from a folder into float samples, caches them by name, and plays each
 * request on its own PulseAudio playback stream. play() creates a Playing that owns the stream and
 * shares the decoded sound. Once the stream is ready, its state callback writes the whole sound
 * and asks for a drain. The drain callback then erases the Playing from playing_, which destroys
 * it. play() and the destructor hold the connection's lock while they change playing_.
 */
#include "Platform/Audio/Linux/PulseSoundPlayer.hpp"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "Platform/Audio/Linux/PulseConnection.hpp"
#include "Platform/AudioConversion/AudioFile.hpp"
#include "Platform/AudioConversion/AudioFileError.hpp"

namespace platform {

// A decoded sound: the stream's sample spec (native-endian 32-bit float at the file's rate and
// channel count) and all its frames, shared by every Playing of it.
struct PulseSoundPlayer::Sound {
  pa_sample_spec spec{};
  std::vector<float> samples;  // interleaved
};

// One sound on its way to the server: the stream is written once it is ready, drained, and
// then let go.
struct PulseSoundPlayer::Playing {
  PulseSoundPlayer* player = nullptr;
  std::shared_ptr<const Sound> sound;
  pa_stream* stream = nullptr;
  pa_operation* drain = nullptr;

  // Cancelling an outstanding drain keeps drained() from running on a deleted object. The state
  // callback is cleared before disconnecting so the state change that disconnecting causes cannot
  // reach stateChanged() on this object.
  ~Playing() {
    if (drain) {
      pa_operation_cancel(drain);
      pa_operation_unref(drain);
    }
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) pa_stream_disconnect(stream);
    pa_stream_unref(stream);
  }

  // Erasing the owning unique_ptr destroys this Playing, so nothing may touch its members
  // afterwards; each caller calls it last.
  void finish() {
    auto& playing = player->playing_;
    std::erase_if(playing, [this](const auto& p) { return p.get() == this; });  // deletes this
  }

  // The drain has completed, so its operation is released and cleared before finish(), and the
  // destructor does not cancel it.
  static void drained(pa_stream*, int, void* data) {
    auto* self = static_cast<Playing*>(data);
    pa_operation_unref(std::exchange(self->drain, nullptr));  // done: nothing to call off
    self->finish();
  }

  static void stateChanged(pa_stream* stream, void* data) {
    auto* self = static_cast<Playing*>(data);
    const auto state = pa_stream_get_state(stream);
    // A READY report after a drain has started writes nothing again. The whole sound goes out in
    // one write and is then drained. If no drain operation can be made, drained() would never run,
    // so the Playing ends at once.
    if (state == PA_STREAM_READY && !self->drain) {
      const auto& samples = self->sound->samples;
      pa_stream_write(stream, samples.data(), samples.size() * sizeof(float), nullptr, 0, PA_SEEK_RELATIVE);
      self->drain = pa_stream_drain(stream, drained, self);
      if (!self->drain) self->finish();
    } else if (!PA_STREAM_IS_GOOD(state)) {
      self->finish();
    }
  }
};

PulseSoundPlayer::PulseSoundPlayer(std::filesystem::path folder, const std::optional<std::string>& server)
    : folder_(std::move(folder)),
      connection_(std::make_shared<PulseConnection>(server, "Dorvik sounds", std::chrono::milliseconds(2000))) {}

// Clearing under the lock destroys each Playing, cancelling its drain and disconnecting its
// stream, while the connection is still held.
PulseSoundPlayer::~PulseSoundPlayer() {
  PulseConnection::Lock lock(*connection_);
  playing_.clear();
}

std::shared_ptr<const PulseSoundPlayer::Sound> PulseSoundPlayer::sound(std::string_view name) {
  // A name seen before, readable or not, answers from the cache, so a file is opened at most once
  // per name.
  if (const auto found = sounds_.find(name); found != sounds_.end()) return found->second;
  std::shared_ptr<Sound> sound;
  // A name is a file name of the folder, never a path out of it.
  if (!name.empty() && name.find('/') == std::string_view::npos && name != "." && name != "..") {
    try {
      // The name "start", for example, opens folder_/start.wav.
      const auto file = AudioFile::open(folder_ / (std::string(name) + ".wav"));
      const auto& format = file->processingFormat();
      auto decoded = std::make_shared<Sound>();
      decoded->spec = {PA_SAMPLE_FLOAT32NE, static_cast<std::uint32_t>(format.sampleRate()),
                       static_cast<std::uint8_t>(format.channelCount())};
      // The buffer is sized for the frames the header declares and then trimmed to the frames
      // read() returned.
      decoded->samples.resize(static_cast<std::size_t>(file->frameLength()) * format.channelCount());
      const auto frames = file->read(decoded->samples.data(), file->frameLength());
      decoded->samples.resize(static_cast<std::size_t>(frames) * format.channelCount());
      // A spec PulseAudio rejects, or a file with no frames, leaves sound null, and it is cached
      // like an unreadable file.
      if (pa_sample_spec_valid(&decoded->spec) && !decoded->samples.empty()) sound = std::move(decoded);
    } catch (const AudioFileError&) {
    }
  }
  sounds_.emplace(std::string(name), sound);
  return sound;
}

bool PulseSoundPlayer::play(std::string_view name, float volume) {
  const auto decoded = sound(name);
  if (!decoded) return false;
  PulseConnection::Lock lock(*connection_);
  if (!connection_->isConnected()) return false;
  auto* stream = pa_stream_new(connection_->context(), std::string(name).c_str(), &decoded->spec, nullptr);
  if (!stream) return false;
  auto playing = std::make_unique<Playing>();
  playing->player = this;
  playing->sound = decoded;
  playing->stream = stream;
  pa_stream_set_state_callback(stream, Playing::stateChanged, playing.get());
  pa_cvolume level;
  // The volume is clamped to 0...1 and converted from linear to PulseAudio's software volume, with
  // the same level on every channel.
  pa_cvolume_set(&level, decoded->spec.channels, pa_sw_volume_from_linear(std::clamp(volume, 0.0f, 1.0f)));
  // On failure the unique_ptr destroys the Playing at return, which disconnects and releases the
  // stream. On success playing_ owns it until the stream drains or fails.
  if (pa_stream_connect_playback(stream, nullptr, nullptr, PA_STREAM_NOFLAGS, &level, nullptr) < 0) return false;
  playing_.push_back(std::move(playing));
  return true;
}

}  // namespace platform

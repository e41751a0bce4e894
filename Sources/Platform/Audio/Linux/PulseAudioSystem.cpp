/*
 * Mirrors the sound server's sources in a map that the loop thread keeps current. The constructor
 * subscribes to source and server changes, then blocks until the full source list and the server
 * info, which carries the default source's name, have arrived. After that, each change event
 * starts a query whose callback updates the map and posts a device-list or default-input
 * notification to the main run loop. Queries on the system read the map under the state's mutex
 * from any thread, and input lookups skip monitors. Captures get a copy of their source and share
 * the connection, so they can outlive the system.
 */
#include "Platform/Audio/Linux/PulseAudioSystem.hpp"

#include <pulse/pulseaudio.h>

#include <map>
#include <mutex>
#include <utility>

#include "Platform/Audio/AudioError.hpp"
#include "Platform/Audio/Linux/PulseCapture.hpp"
#include "Platform/Audio/Linux/PulseConnection.hpp"
#include "Platform/Core/Listeners.hpp"

namespace platform {

// The server's sources and the listeners; the loop thread keeps the sources up to date from
// the server's change events.
struct PulseAudioSystem::State {
  // One server source: what a capture needs, its human-readable description, and whether it
  // monitors an output, which hides it from every input lookup.
  struct Source {
    PulseSource capture;
    std::string description;
    bool monitor = false;
  };

  explicit State(RunLoop& mainLoop) : mainLoop(mainLoop) {}

  RunLoop& mainLoop;
  std::shared_ptr<PulseConnection> connection;

  // Posted notifications hold this weakly, so one that runs after the system is destroyed reaches
  // no one.
  std::shared_ptr<Listeners<AudioDeviceEvent>> listeners = Listeners<AudioDeviceEvent>::make();

  mutable std::mutex mutex;  // guards the sources and the default source's name
  // Monitors are kept too, so a remove event can tell whether a device the listeners knew of went
  // away.
  std::map<std::uint32_t, Source> sources;  // by index, the server's order
  std::string defaultSourceName;

  // Queries made from change events, kept so that their callbacks can be called off when the
  // system goes (they hold it as their data). With the loop's lock held.
  std::vector<pa_operation*> queries;

  // Releases every finished query before adding the new one, so the list holds only queries whose
  // callbacks may still run; a null operation, from a request that failed, is not kept.
  void track(pa_operation* operation) {
    std::erase_if(queries, [](pa_operation* query) {
      if (pa_operation_get_state(query) == PA_OPERATION_RUNNING) return false;
      pa_operation_unref(query);
      return true;
    });
    if (operation) queries.push_back(operation);
  }
  // Cancelling keeps pending callbacks from reaching a state that is about to go; the unref
  // releases the reference that track() kept.
  void cancelQueries() {
    for (auto* query : queries) {
      pa_operation_cancel(query);
      pa_operation_unref(query);
    }
    queries.clear();
  }

  // A linear search, since the map is keyed by index rather than by name; callers hold the mutex.
  const Source* inputNamed(std::string_view name) const {
    for (const auto& [index, source] : sources) {
      if (!source.monitor && source.capture.name == name) return &source;
    }
    return nullptr;
  }
  // Unknown indices and monitors both give null, so a monitor's index counts as no device.
  const Source* input(AudioDeviceID index) const {
    const auto found = sources.find(index);
    return found == sources.end() || found->second.monitor ? nullptr : &found->second;
  }

  // Set once the first list is in: what it finds is no change. With the loop's lock held.
  bool listed = false;

  // Tells the listeners of `event` on the main loop, unless the system has gone by then.
  void notify(AudioDeviceEvent event) {
    // During the initial listing every source and the default would look new, so the constructor's
    // own callbacks stay silent.
    if (!listed) return;
    // Posting runs the listeners on the main loop rather than on the loop thread, where the loop's
    // lock is held.
    mainLoop.post([weak = std::weak_ptr(listeners), event] {
      if (const auto listeners = weak.lock()) listeners->notify(event);
    });
  }

  // On the loop thread from here on.

  static void sourceInfo(pa_context*, const pa_source_info* info, int eol, void* data) {
    auto* state = static_cast<State*>(data);
    // A list query ends with a call that has eol set; its signal is what ends the constructor's
    // wait().
    if (eol || !info) {
      state->connection->signal();
      return;
    }
    // The channel map is kept as text so that PulseCapture can parse it back when it opens a
    // stream.
    char map[PA_CHANNEL_MAP_SNPRINT_MAX];
    pa_channel_map_snprint(map, sizeof map, &info->channel_map);
    Source source{{info->index, info->name, {static_cast<double>(info->sample_spec.rate), info->sample_spec.channels}, map},
                  info->description ? info->description : "",
                  info->monitor_of_sink != PA_INVALID_INDEX};
    bool added;
    {
      std::lock_guard lock(state->mutex);
      // A source already in the map is a change of its properties, not a new device: only the
      // first sighting of a non-monitor notifies.
      added = !state->sources.contains(info->index);
      state->sources[info->index] = std::move(source);
    }
    if (added && info->monitor_of_sink == PA_INVALID_INDEX) state->notify(AudioDeviceEvent::deviceList);
  }

  static void serverInfo(pa_context*, const pa_server_info* info, void* data) {
    auto* state = static_cast<State*>(data);
    // Signals before the null check, so the constructor's wait ends even when no info comes back.
    state->connection->signal();
    if (!info) return;
    const std::string name = info->default_source_name ? info->default_source_name : "";
    bool changed;
    {
      std::lock_guard lock(state->mutex);
      // Example: the default moving from source A to B notifies once; a later server event that
      // reports B again does not.
      changed = state->defaultSourceName != name;
      state->defaultSourceName = name;
    }
    if (changed) state->notify(AudioDeviceEvent::defaultInput);
  }

  static void changed(pa_context* context, pa_subscription_event_type_t type, std::uint32_t index, void* data) {
    auto* state = static_cast<State*>(data);
    // The event type packs the facility (source, server) together with the kind (new, change,
    // remove); the masks separate them.
    const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
      // Any server event re-reads the server info, since that is where the default source's name
      // comes from.
      state->track(pa_context_get_server_info(context, serverInfo, state));
    } else if (facility == PA_SUBSCRIPTION_EVENT_SOURCE && kind == PA_SUBSCRIPTION_EVENT_REMOVE) {
      bool wasInput;
      {
        // A removal needs no query: the index is dropped at once, and only a known input counts as
        // a device-list change.
        std::lock_guard lock(state->mutex);
        const auto found = state->sources.find(index);
        wasInput = found != state->sources.end() && !found->second.monitor;
        if (found != state->sources.end()) state->sources.erase(found);
      }
      if (wasInput) state->notify(AudioDeviceEvent::deviceList);
    } else if (facility == PA_SUBSCRIPTION_EVENT_SOURCE) {
      // New and changed sources alike are re-queried by index; sourceInfo decides whether the
      // source is new.
      state->track(pa_context_get_source_info_by_index(context, index, sourceInfo, state));
    }
  }

  // The server went away: so did every device.
  void lost() {
    {
      // Runs from the connection's state callback on the loop thread; both events fire because
      // every device and the default are gone.
      std::lock_guard lock(mutex);
      sources.clear();
      defaultSourceName.clear();
    }
    notify(AudioDeviceEvent::deviceList);
    notify(AudioDeviceEvent::defaultInput);
  }
};

PulseAudioSystem::PulseAudioSystem(RunLoop& mainLoop, const std::optional<std::string>& server)
    : state_(std::make_shared<State>(mainLoop)) {
  // Throws serverUnavailable if the connection fails; nothing has been registered by then.
  state_->connection = std::make_shared<PulseConnection>(server, "Dorvik", connectTimeout);
  auto& connection = *state_->connection;
  // The lock keeps callbacks from running until they are registered and the first queries are
  // issued; wait() releases it while it sleeps.
  PulseConnection::Lock lock(connection);
  auto* context = connection.context();
  // The callbacks get the raw State pointer, so the destructor must detach them before the State
  // can go.
  pa_context_set_subscribe_callback(context, State::changed, state_.get());
  connection.setOnLost([state = state_.get()] { state->lost(); });
  const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER);
  // Subscribes before listing, so changes made during the listing still arrive as events. Each
  // step must finish before the next starts, and the chain stops at the first failure.
  const bool listed = connection.wait(pa_context_subscribe(context, mask, PulseConnection::signalDone, &connection)) &&
                      connection.wait(pa_context_get_source_info_list(context, State::sourceInfo, state_.get())) &&
                      connection.wait(pa_context_get_server_info(context, State::serverInfo, state_.get()));
  // From here on, changes notify the listeners.
  state_->listed = listed;
  if (!listed) {
    // Callbacks and tracked queries are detached under the lock before the state is destroyed
    // along with the failed constructor.
    pa_context_set_subscribe_callback(context, nullptr, nullptr);
    connection.setOnLost(nullptr);
    state_->cancelQueries();
    throw AudioError::serverUnavailable(connection.lastError());
  }
}

PulseAudioSystem::~PulseAudioSystem() {
  // Captures may outlive the system and keep the connection; its callbacks must not reach
  // the state any more.
  PulseConnection::Lock lock(*state_->connection);
  pa_context_set_subscribe_callback(state_->connection->context(), nullptr, nullptr);
  state_->connection->setOnLost(nullptr);
  // Queries still pending would otherwise call sourceInfo or serverInfo with a freed State.
  state_->cancelQueries();
}

// A copy taken under the mutex, in server index order, with monitors left out.
std::vector<AudioDeviceInfo> PulseAudioSystem::devices() const {
  std::lock_guard lock(state_->mutex);
  std::vector<AudioDeviceInfo> devices;
  for (const auto& [index, source] : state_->sources) {
    if (source.monitor) continue;
    devices.push_back({index, source.capture.name, source.description, static_cast<int>(source.capture.format.channels)});
  }
  return devices;
}

std::optional<AudioDeviceID> PulseAudioSystem::defaultInputDevice() const {
  std::lock_guard lock(state_->mutex);
  // A default source that is a monitor, or a name that no input carries, gives no default input.
  const auto* source = state_->inputNamed(state_->defaultSourceName);
  if (!source) return std::nullopt;
  return source->capture.index;
}

std::optional<AudioDeviceID> PulseAudioSystem::deviceID(std::string_view uid) const {
  std::lock_guard lock(state_->mutex);
  const auto* source = state_->inputNamed(uid);
  if (!source) return std::nullopt;
  return source->capture.index;
}

std::optional<std::string> PulseAudioSystem::deviceName(AudioDeviceID device) const {
  std::lock_guard lock(state_->mutex);
  const auto* source = state_->input(device);
  if (!source) return std::nullopt;
  return source->description;
}

CaptureAuthorization PulseAudioSystem::captureAuthorization() const {
  // A server that went away took its sources with it.
  std::lock_guard lock(state_->mutex);
  // Authorized as soon as one non-monitor source exists; no inputs at all, or a lost server, reads
  // as denied.
  for (const auto& [index, source] : state_->sources) {
    if (!source.monitor) return CaptureAuthorization::authorized;
  }
  return CaptureAuthorization::denied;
}

Subscription PulseAudioSystem::observe(AudioDeviceEvent event, std::function<void()> listener) {
  return state_->listeners->add(event, std::move(listener));
}

std::unique_ptr<AudioCapture> PulseAudioSystem::openCapture(std::optional<AudioDeviceID> device) {
  std::optional<PulseSource> source;
  {
    std::lock_guard lock(state_->mutex);
    // Without a device, the default input is used; an explicit device that is unknown or a monitor
    // throws deviceUnavailable, while a missing default gives a capture without a source, whose
    // start() throws.
    const auto* found = device ? state_->input(*device) : state_->inputNamed(state_->defaultSourceName);
    if (device && !found) throw AudioError::deviceUnavailable(*device);
    if (found) source = found->capture;
  }
  // The capture works from its own copy of the source even after the list changes, and shares the
  // connection.
  return std::make_unique<PulseCapture>(state_->connection, std::move(source));
}

}  // namespace platform

// One recording, from the key press to the samples: permission and engine checks, the focused
// field, the microphone, the cues, the statuses, live text, and the ways a recording ends.

#include "Dorvik/AudioDevices.hpp"
#include "Dorvik/CurrentPermissionState.hpp"
#include "Dorvik/DictationController.hpp"
#include "DorvikCore/Microphones.hpp"
#include "DorvikCore/RecordingSound.hpp"
#include "DorvikCore/SpeechGate.hpp"
#include "DorvikCore/TextNormaliser.hpp"

namespace dorvik {

void DictationController::keyDown() {
  if (!pushToTalk_.isHeld()) pushToTalk_.tapToLock = store_.preferences().tapToLock;
  const PTTAction action = pushToTalk_.handle(PTTEvent::keyDown(now()));
  if (action != PTTAction::start) return finish(action);

  const auto permissions = currentPermissionState(services_.audio, services_.accessibility, services_.keys, services_.defaults);
  if (const auto failure = permissions.blockingFailure()) {
    pushToTalk_.reset();
    report(AppStatus::failed(*failure));
    onPermissionsNeeded();
    return;
  }
  // The rewrite setup follows the machine (a model installed, the platform model switched on)
  // without holding up the recording.
  refreshRewriteSetup();
  if (engineState_ != EngineState::ready) {
    pushToTalk_.reset();
    return report(restingStatus());
  }

  const auto focused = axField_.focusedElement();
  recordingStart_.focus = focused ? std::optional(AXField::identity(*focused)) : std::nullopt;
  if (!beginRecorder()) {
    pushToTalk_.reset();
    return report(AppStatus::failed(FailureReason::recordingFailed()));
  }
  report(AppStatus::listening());
  startLiveText();
  escape_.registerChord(escapeChord);  // refused: Escape simply does not cancel
  tickTimer_ = services_.mainLoop.scheduleRepeating(tickInterval, weak_from_this(), [](DictationController& self) {
    self.finish(self.pushToTalk_.handle(PTTEvent::tick(self.now())));
  });
}

void DictationController::keyUp() { finish(pushToTalk_.handle(PTTEvent::keyUp(now()))); }

void DictationController::escapePressed() { finish(pushToTalk_.handle(PTTEvent::cancel())); }

bool DictationController::beginRecorder() {
  const auto& settings = store_.preferences();
  const MicrophoneChoice choice = Microphones::choose(settings.microphoneUID, settings.microphoneName,
                                                      store_.inputDevices());
  std::optional<platform::AudioDeviceID> device;
  if (const auto uid = choice.deviceUID()) device = AudioDevices::deviceID(services_.audio, *uid);

  sounds_.play(RecordingSound::started);
  bool fellBack = false;
  try {
    recorder_.begin(device);
  } catch (...) {
    // The recorder's own error is not shown: a chosen device gets one retry on the default
    // input, and a failure there is simply a failed recording.
    if (!device) return false;
    try {
      recorder_.begin(std::nullopt);
      fellBack = true;
    } catch (...) {
      return false;
    }
  }
  const MicrophoneChoice outcome = Microphones::started(choice, device.has_value(), fellBack);
  store_.setMicrophoneStartFailure(outcome == choice ? std::nullopt : std::optional(outcome));
  return true;
}

void DictationController::finish(PTTAction action) {
  switch (action) {
    case PTTAction::none:
    case PTTAction::start: return;
    case PTTAction::lock: return report(AppStatus::listeningHandsFree());
    case PTTAction::cancel:
      endRecording();
      recorder_.end();
      report(restingStatus());
      livePanel_.hide();
      return;
    case PTTAction::stop: break;
  }
  endRecording();
  std::vector<float> samples = recorder_.end();
  sounds_.play(RecordingSound::stopped);
  if (recorder_.inputLost()) {  // the microphone went away mid-sentence
    report(AppStatus::failed(FailureReason::recordingFailed()));
    return livePanel_.hide();
  }
  if (!SpeechGate::hasSpeech(samples)) {
    report(AppStatus::failed(FailureReason::noSpeech()));
    return livePanel_.hide();
  }
  if (!engine_) {  // unloaded while recording
    report(restingStatus());
    return livePanel_.hide();
  }
  report(AppStatus::transcribing());
  // The live-text panel stays up for the final text.
  transcribe(std::move(samples));
}

void DictationController::endRecording() {
  tickTimer_.invalidate();
  escape_.unregister();
  liveTimer_.invalidate();
  // A live decode still under way is ignored when it returns.
  liveSchedule_.end();
}

void DictationController::startLiveText() {
  live_.reset();
  liveSchedule_ = LiveSchedule{};
  if (!store_.preferences().liveText || !engineChoice_ || !engineChoice_->supportsLiveText()) return;
  liveTimer_ = services_.mainLoop.scheduleRepeating(liveInterval, weak_from_this(),
                                                     [](DictationController& self) { self.liveTick(); });
}

void DictationController::liveTick() {
  if (!engine_) return;
  const double recorded = static_cast<double>(recorder_.sampleCount()) / SpeechGate::sampleRate;
  if (!liveSchedule_.shouldDecode(now(), recorded)) return;
  liveSchedule_.started(now());
  inBackground(
      [engine = engine_, samples = recorder_.snapshot(),
       hints = store_.vocabulary().hints()]() -> std::optional<std::string> {
        try {
          return engine->transcribe(samples, hints);
        } catch (...) {
          return std::nullopt;  // shows nothing; the schedule tries again later
        }
      },
      [](DictationController& self, const std::optional<std::string>& text) { self.liveResult(text); });
}

void DictationController::liveResult(const std::optional<std::string>& text) {
  liveSchedule_.finished(now());
  if (live_.isFinal || liveSchedule_.ended || !text) return;
  const auto cleaned = TextNormaliser::clean(*text);
  if (!cleaned) return;
  live_.update(*cleaned);
  livePanel_.show(live_.committedText(), live_.tentativeText());
}

}  // namespace dorvik

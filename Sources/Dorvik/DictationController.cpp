// The controller's lifecycle: construction, start, the dictation hotkey and the resting status.

#include "Dorvik/DictationController.hpp"

#include "Dorvik/CurrentPermissionState.hpp"
#include "Platform/LanguageModel/SystemLanguageModel.hpp"
#include "Platform/SpeechRecognizer/SystemSpeechRecognizer.hpp"

namespace dorvik {

// axField_ and paster_ take members of services_, not the parameter, which is already moved from;
// this relies on services_ being declared before them. pushToTalk_ reads tapToLock once here,
// while sounds_ reads the sounds setting again on each use.
DictationController::DictationController(PreferencesStore& store, DictationServices services)
    : store_(store),
      services_(std::move(services)),
      axField_(services_.accessibility),
      paster_(services_.pasteboard, services_.keys, services_.hotkeys, services_.accessibility, services_.mainLoop),
      hotkey_(services_.hotkeys, dictationHotkeyID),
      escape_(services_.hotkeys, escapeHotkeyID),
      recorder_(services_.audio),
      pushToTalk_(store.preferences().tapToLock),
      livePanel_(services_.livePanel, services_.mainLoop),
      sounds_([&store] { return store.preferences().sounds; }, services_.soundOutput) {
  // A missing recognizer or language model is replaced with the system's shared one, so later
  // calls such as hasPlatformRecognizer can dereference them.
  if (!services_.recognizer) services_.recognizer = platform::SystemSpeechRecognizer::shared();
  if (!services_.languageModel) services_.languageModel = platform::SystemLanguageModel::shared();
}

DictationController::~DictationController() {
  // The timers hold the controller weakly; stop them now rather than at their next firing.
  tickTimer_.invalidate();
  liveTimer_.invalidate();
  idleTimer_.invalidate();
}

// The key handlers hold the controller weakly, so a press after it is gone does nothing.
void DictationController::start() {
  const auto weak = weak_from_this();
  hotkey_.onPress = [weak] {
    if (const auto self = weak.lock()) self->keyDown();
  };
  hotkey_.onRelease = [weak] {
    if (const auto self = weak.lock()) self->keyUp();
  };
  escape_.onPress = [weak] {
    if (const auto self = weak.lock()) self->escapePressed();
  };
  registerHotkey();
  reloadEngine();
  // Every 30 s the idle check may unload the local rewrite model; the timer holds the controller
  // weakly.
  idleTimer_ = services_.mainLoop.scheduleRepeating(idleCheckInterval, weak,
                                                     [](DictationController& self) { self.unloadIdleRewriteModel(); });
}

void DictationController::registerHotkey() {
  // A recording in progress is ended first, so re-registering never leaves it held on a chord that
  // no longer exists.
  finish(pushToTalk_.cancelIfHeld());
  hotkeyRegistered_ = hotkey_.registerChord(store_.preferences().effectiveHotkey());
  // Re-registering can change whether the hotkey is usable, so the resting status is reported
  // again unless a recording is held.
  if (!pushToTalk_.isHeld()) report(restingStatus());
}

// Either way a held recording is ended; resuming re-registers the effective chord, which may
// differ from the one suspended.
void DictationController::setHotkeySuspended(bool suspended) {
  finish(pushToTalk_.cancelIfHeld());
  if (suspended) {
    hotkey_.unregister();
    hotkeyRegistered_ = false;
  } else {
    registerHotkey();
  }
}

void DictationController::preferencesChanged() {
  // An unchanged chord leaves the hotkey, and a recording in progress, alone.
  if (hotkey_.chord() != store_.preferences().effectiveHotkey()) registerHotkey();
  reloadEngine();
  refreshRewriteSetup();
}

// Failures are checked in order: a blocking permission failure outranks any engine problem, which
// outranks an unregistered hotkey, so a missing permission with a missing model shows only the
// permission failure.
AppStatus DictationController::restingStatus() const {
  const auto permissions = currentPermissionState(services_.audio, services_.accessibility, services_.keys, services_.defaults);
  if (const auto failure = permissions.blockingFailure()) return AppStatus::failed(*failure);
  switch (engineState_) {
    case EngineState::missing: return AppStatus::failed(FailureReason::modelMissing());
    case EngineState::changed: return AppStatus::failed(FailureReason::modelFileChanged());
    case EngineState::cannotRun: return AppStatus::failed(FailureReason::modelCannotRun(engineProblem_));
    case EngineState::loading: return AppStatus::loadingModel();
    case EngineState::ready: break;
  }
  if (!hotkeyRegistered_) return AppStatus::failed(FailureReason::hotkeyUnavailable());
  return AppStatus::idle();
}

void DictationController::reportRestingUnlessRecording() {
  // While recording, the listening status stays on screen; the status reported when the
  // recording ends reads the state then.
  if (!pushToTalk_.isHeld()) report(restingStatus());
}

}  // namespace dorvik

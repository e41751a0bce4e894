#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Dorvik/AXField.hpp"
#include "Dorvik/DictationServices.hpp"
#include "Dorvik/Hotkey.hpp"
#include "Dorvik/LiveTextPanel.hpp"
#include "Dorvik/Paster.hpp"
#include "Dorvik/PreferencesStore.hpp"
#include "Dorvik/Recorder.hpp"
#include "Dorvik/Sounds.hpp"
#include "DorvikCore/AppStatus.hpp"
#include "DorvikCore/EditCommand.hpp"
#include "DorvikCore/EngineChoice.hpp"
#include "DorvikCore/EngineLoadTicket.hpp"
#include "DorvikCore/FieldProbe.hpp"
#include "DorvikCore/LiveSchedule.hpp"
#include "DorvikCore/LiveTranscript.hpp"
#include "DorvikCore/LocalRewriteModel.hpp"
#include "DorvikCore/PTTAction.hpp"
#include "DorvikCore/PushToTalk.hpp"
#include "DorvikCore/RecordingStart.hpp"
#include "DorvikCore/RewriteError.hpp"
#include "DorvikCore/RewriteModel.hpp"
#include "DorvikCore/RewriteSetup.hpp"
#include "DorvikCore/SpanEdit.hpp"
#include "DorvikCore/SpanTracker.hpp"
#include "DorvikCore/SpeechEngine.hpp"
#include "DorvikCore/TranscriptHistory.hpp"
#include "DorvikCore/TranscriptPipeline.hpp"
#include "Platform/Core/Result.hpp"

namespace dorvik {

// The one object that runs dictation: it turns hotkey presses into recordings, recordings into
// transcripts, and transcripts into text written into the focused field of another
// application, or into spoken edits and rewrites of the last dictation. It keeps the speech
// engine and the local rewrite model the settings call for.
//
// Everything runs on the main loop. Model loading, hashing, transcription and rewriting run
// on the background work queue and hand their results back to the main loop; a result that
// arrives after the controller is gone is dropped. Timers, hot keys and background work hold
// the controller weakly, so it must be owned by a std::shared_ptr.
//
// The operations are spread over files by concern: lifecycle and hotkey here; recording and
// live text; engine loading; transcription and insertion; edit and rewrite commands; the
// rewrite setup and the local rewrite model.
class DictationController : public std::enable_shared_from_this<DictationController> {
 public:
  static constexpr std::uint32_t dictationHotkeyID = 1;
  static constexpr std::uint32_t escapeHotkeyID = 2;
  static constexpr HotkeyChord escapeChord{53, 0};
  static constexpr std::uint16_t deleteKey = 51;
  static constexpr platform::Duration tickInterval = std::chrono::seconds(1);
  static constexpr platform::Duration liveInterval = std::chrono::milliseconds(250);
  static constexpr platform::Duration idleCheckInterval = std::chrono::seconds(30);
  static constexpr std::size_t beforeCaretLimit = 64;  // characters of context for rendering

  // Nothing is registered and no timer runs until start().
  DictationController(PreferencesStore& store, DictationServices services);
  ~DictationController();
  DictationController(const DictationController&) = delete;
  DictationController& operator=(const DictationController&) = delete;

  // Once, after the callbacks are set: registers the hotkey, starts loading the engine and
  // starts the idle check of the local rewrite model.
  void start();
  // The status to show while nothing transient is under way.
  AppStatus restingStatus() const;
  // After every change of the settings record.
  void preferencesChanged();
  // Yes while a new chord is being recorded in the settings, no afterwards.
  void setHotkeySuspended(bool suspended);
  // Starts a new engine load; an older load still under way changes nothing when it ends.
  void reloadEngine();
  // Resolves the rewrite setup again and adopts its local model, on the main loop.
  void refreshRewriteSetup();
  // Stops, forgets and unloads the local rewrite model; `done` runs on the main loop once the
  // unload has ended (at once when there is no model).
  void dropLocalRewrite(std::function<void()> done = {});

  // The text the last dictation or edit wrote, which the next spoken edit acts on; nothing
  // before the first dictation, nor once it could no longer be found in its field.
  const std::optional<Span>& trackedSpan() const { return tracker_.span(); }

  // Whether the platform has a speech recogniser of its own.
  bool hasPlatformRecognizer() const { return services_.recognizer->isAvailable(); }

  // The recent transcripts, newest first; the shell clears it on request.
  TranscriptHistory& history() { return history_; }
  const TranscriptHistory& history() const { return history_; }
  // Runs the shell's own write to the pasteboard (a copied transcript) in turn with the pastes.
  void takePasteboardTurn(std::function<void()> write) { paster_.takeTurn(std::move(write)); }
  // Read by the shell when quitting.
  const std::shared_ptr<LocalRewriteModel>& localRewrite() const { return localRewrite_; }
  const std::shared_ptr<LocalTextGenerator>& localGenerator() const { return localGenerator_; }
  const std::shared_ptr<LocalTextGenerator>& departingGenerator() const { return departingGenerator_; }

  // Every status change.
  std::function<void(const AppStatus&)> onStatus = [](const AppStatus&) {};
  // Asks the shell to show the permissions window.
  std::function<void()> onPermissionsNeeded = [] {};
  // The engine now in use and its language code; both absent when there is none.
  std::function<void(const std::optional<EngineChoice>&, const std::optional<std::string>&)> onEngineChange =
      [](const std::optional<EngineChoice>&, const std::optional<std::string>&) {};

 private:
  enum class EngineState {
    loading,  // no engine yet, or one is being loaded
    ready,    // `engine_` is present
    missing,  // no usable engine or model
    changed,  // a model file failed its checksum
    cannotRun,  // nothing to dictate with but a model this build cannot run (`engineProblem_`)
  };
  // A finished transcription: the engine's text, or nothing when it failed.
  using Transcript = std::optional<std::string>;

  // Lifecycle and hotkey.
  void registerHotkey();
  void report(const AppStatus& status) { onStatus(status); }
  void reportRestingUnlessRecording();
  double now() const { return platform::seconds(services_.mainLoop.now()); }

  // Recording and live text.
  void keyDown();
  void keyUp();
  void escapePressed();
  // The recorder's start on the chosen microphone, with the one fall-back to the default input.
  bool beginRecorder();
  void finish(PTTAction action);
  void endRecording();
  void startLiveText();
  void liveTick();
  void liveResult(const std::optional<std::string>& text);

  // Engine loading.
  void chooseEngine(std::int64_t ticket, const Preferences& settings, const std::vector<std::string>& whisperModels,
                    const std::vector<std::string>& parakeetModels,
                    const std::optional<std::string>& parakeetProblem);
  void loadWhisper(std::int64_t ticket, const EngineChoice& choice, const std::string& language);
  void loadParakeet(std::int64_t ticket, const EngineChoice& choice, const std::string& language);
  void install(std::shared_ptr<SpeechEngine> engine, const EngineChoice& choice, const std::string& language);
  void giveUp(EngineState state, std::string problem = {});

  // Transcription and insertion.
  void transcribe(std::vector<float> samples);
  void handle(const Transcript& transcript, const RecordingStart& start);
  void insert(const std::string& text, const TranscriptPipeline& pipeline, const RecordingStart& start);
  void paste(const std::string& text, const FieldProbe& probe);
  // The failure a paster outcome stands for; nothing for `pasted`.
  static std::optional<AppStatus> pasteFailure(Paster::Outcome outcome);

  // Edit and rewrite commands.
  void edit(const EditCommand& command, const std::string& said, const TranscriptPipeline& pipeline,
            const RecordingStart& start);
  void rewrite(const std::string& request);
  void applyRewrite(const platform::Result<std::string, RewriteError>& result, const Span& span,
                    const FieldIdentity& field);
  bool target(const EditCommand& command, const FieldProbe& probe, const FieldIdentity& field);
  void write(SpanEdit edit, platform::AXElement& element, const FieldProbe& probe);
  std::shared_ptr<RewriteModel> rewriteModel() const;

  // Rewrite setup and the local rewrite model.
  void resolveRewriteSetup();
  void adopt(const RewriteSetup& setup);
  void adoptLocal(const std::string& modelID);
  void unloadIdleRewriteModel();

  // Posts `action` to the main loop; it runs while the controller exists.
  template <class Action>
  void onMain(Action action) {
    services_.mainLoop.post([weak = weak_from_this(), action = std::move(action)]() mutable {
      if (const auto self = weak.lock()) action(*self);
    });
  }
  // Runs `work` on the work queue, then hands its result to `then` on the main loop while the
  // controller exists. `work` must not throw, and must not touch the controller.
  template <class Work, class Then>
  void inBackground(Work work, Then then) {
    services_.background.submit([loop = &services_.mainLoop, weak = weak_from_this(), work = std::move(work),
                                 then = std::move(then)]() mutable {
      loop->post([weak, then = std::move(then), result = work()]() mutable {
        if (const auto self = weak.lock()) then(*self, std::move(result));
      });
    });
  }

  PreferencesStore& store_;
  DictationServices services_;
  AXField axField_;
  Paster paster_;

  Hotkey hotkey_;
  Hotkey escape_;
  Recorder recorder_;
  PushToTalk pushToTalk_;
  SpanTracker tracker_;
  TranscriptHistory history_;
  std::shared_ptr<SpeechEngine> engine_;
  std::optional<EngineChoice> engineChoice_;
  std::optional<std::string> engineLanguage_;
  EngineState engineState_ = EngineState::loading;
  std::string engineProblem_;  // why, while `cannotRun`
  EngineLoadTicket loads_;
  bool hotkeyRegistered_ = false;
  RecordingStart recordingStart_;
  platform::Timer tickTimer_;
  LiveTextPanel livePanel_;
  LiveTranscript live_;
  LiveSchedule liveSchedule_;
  platform::Timer liveTimer_;
  std::shared_ptr<LocalRewriteModel> localRewrite_;
  std::shared_ptr<LocalTextGenerator> localGenerator_;
  std::shared_ptr<LocalTextGenerator> departingGenerator_;
  std::optional<std::string> localRewriteID_;
  bool adopting_ = false;                    // an adoption waits for an unload
  std::optional<RewriteSetup> pendingSetup_;  // the newest setup to adopt after it
  platform::Timer idleTimer_;
  Sounds sounds_;
};

}  // namespace dorvik

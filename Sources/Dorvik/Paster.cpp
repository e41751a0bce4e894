#include "Dorvik/Paster.hpp"

#include <deque>
#include <optional>
#include <utility>
#include <vector>

#include "Dorvik/AXField.hpp"
#include "DorvikCore/ClipboardPolicy.hpp"
#include "DorvikCore/PasteGuard.hpp"

namespace dorvik {

// Shared with the timers and posted work, which hold it weakly.
struct Paster::State : std::enable_shared_from_this<State> {
  State(platform::Pasteboard& pasteboard, platform::KeyPoster& keys, const platform::GlobalHotkeys& hotkeys,
        platform::Accessibility& accessibility, platform::RunLoop& mainLoop)
      : pasteboard(pasteboard), keys(keys), hotkeys(hotkeys), accessibility(accessibility), mainLoop(mainLoop) {}

  platform::Pasteboard& pasteboard;
  platform::KeyPoster& keys;
  const platform::GlobalHotkeys& hotkeys;
  platform::Accessibility& accessibility;
  platform::RunLoop& mainLoop;

  // The paste lock: held by one paste; the others wait in arrival order.
  bool pasteInProgress = false;
  std::deque<std::function<void()>> waiting;

  bool secureInputAllowsPaste() const { return PasteGuard::allowsPaste(hotkeys.isSecureInputEnabled()); }

  void acquire(std::function<void()> turn) {
    if (!pasteInProgress) {
      pasteInProgress = true;
      turn();
    } else {
      waiting.push_back(std::move(turn));
    }
  }

  // Hands the lock straight to the next waiter, whose turn starts after the current caller
  // has heard its outcome.
  void release() {
    if (waiting.empty()) {
      pasteInProgress = false;
      return;
    }
    auto next = std::move(waiting.front());
    waiting.pop_front();
    mainLoop.post([weak = weak_from_this(), next = std::move(next)] {
      if (weak.lock()) next();
    });
  }

  void finish(Outcome outcome, const std::function<void(Outcome)>& done) {
    release();
    done(outcome);
  }

  bool postKey(std::uint16_t keyCode, std::uint32_t flags) { return keys.postKeyPress({keyCode, flags}); }

  // Puts back what the pasteboard held, unless someone wrote to it since `changeCount`; then
  // their contents win. Contents that carried a concealed or transient marker are not put
  // back: the pasteboard stays empty.
  void restore(const std::vector<platform::PasteboardItem>& saved, std::int64_t changeCount) {
    if (pasteboard.changeCount() != changeCount) return;
    pasteboard.clearContents();
    std::vector<std::vector<std::string>> typeSets;
    for (const auto& item : saved) typeSets.push_back(item.types());
    if (saved.empty() || !ClipboardPolicy::shouldRestore(typeSets)) return;
    pasteboard.writeItems(saved);
  }

  void turn(const std::string& text, const FieldIdentity& field, const std::function<void(Outcome)>& done) {
    if (!secureInputAllowsPaste()) return finish(Outcome::secureInput, done);
    const auto focused = AXField(accessibility).focusedElement();
    if (!focused || AXField::identity(*focused) != field) return finish(Outcome::focusChanged, done);

    const auto saved = pasteboard.items().value_or(std::vector<platform::PasteboardItem>{});

    pasteboard.clearContents();
    pasteboard.prepareForNewContents(platform::PasteboardContentsOptions::currentHostOnly);
    platform::PasteboardItem item;
    item.setData(platform::PasteboardType::plainText, text);
    for (const auto marker : markers) item.setData(marker, "");
    const bool written = pasteboard.writeItems({item});
    const auto changeCount = pasteboard.changeCount();
    if (!written) {
      // Pasting now would paste nothing, or whatever is left: give the user's contents back.
      restore(saved, changeCount);
      return finish(Outcome::clipboardUnavailable, done);
    }

    // A paste chord that was not posted pasted nothing and must not count as inserted text;
    // the restore still waits, in case half of the press went out.
    const bool posted = keys.postPaste();
    mainLoop.scheduleOnce(restoreDelay, weak_from_this(), [saved, changeCount, posted, done](State& state) {
      state.restore(saved, changeCount);
      state.finish(posted ? Outcome::pasted : Outcome::failed, done);
    });
  }
};

Paster::Paster(platform::Pasteboard& pasteboard, platform::KeyPoster& keys, const platform::GlobalHotkeys& secureInput,
               platform::Accessibility& accessibility, platform::RunLoop& mainLoop)
    : state_(std::make_shared<State>(pasteboard, keys, secureInput, accessibility, mainLoop)) {}

Paster::~Paster() = default;

void Paster::paste(std::string text, FieldIdentity field, std::function<void(Outcome)> done) {
  if (!state_->secureInputAllowsPaste()) {
    done(Outcome::secureInput);
    return;
  }
  state_->acquire([state = state_.get(), text = std::move(text), field, done = std::move(done)] {
    state->turn(text, field, done);
  });
}

void Paster::takeTurn(std::function<void()> write) {
  state_->acquire([state = state_.get(), write = std::move(write)] {
    write();
    state->release();
  });
}

bool Paster::postKeyToSystem(std::uint16_t keyCode, std::uint32_t flags) { return state_->postKey(keyCode, flags); }

}  // namespace dorvik

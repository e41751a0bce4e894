#include "Platform/Hotkeys/Linux/X11GlobalHotkeys.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "Platform/X11/XConnection.hpp"
#include "Platform/X11/XKeyboard.hpp"

namespace platform {

namespace {

// The modifier bits of a key event's state (the rest are pointer buttons).
constexpr unsigned kModifierBits = ShiftMask | LockMask | ControlMask | Mod1Mask | Mod2Mask | Mod3Mask | Mod4Mask |
                                   Mod5Mask;

}  // namespace

// Owns the X connection and the one thread that uses it: the thread runs the requests handed
// to it (grabs, queries) and reads the key events, so no two threads ever share the display.
class X11GlobalHotkeys::Reader {
 public:
  using Deliver = std::function<void(const KeyChord&, HotkeyEventKind)>;

  Reader(const std::string& display, Deliver deliver)
      : connection_(display), keyboard_(connection_.display()), deliver_(std::move(deliver)) {
    Bool supported = False;
    detectableRepeat_ = XkbSetDetectableAutoRepeat(connection_.display(), True, &supported) && supported;
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    thread_ = std::thread([this] { run(); });
  }

  ~Reader() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wakeUp();
    thread_.join();
    close(wake_);
  }

  // Runs `task` on the reader's thread and answers its result.
  template <class F>
  auto perform(F task) {
    std::packaged_task<decltype(task())()> packaged(std::move(task));
    auto result = packaged.get_future();
    {
      std::lock_guard lock(mutex_);
      tasks_.emplace_back([&packaged] { packaged(); });
    }
    wakeUp();
    return result.get();
  }

  bool isLost() const { return connection_.isLost(); }
  const std::string& displayName() const { return connection_.name(); }

  // On the reader's thread from here on.

  std::optional<HotkeyRefusal> grab(const KeyChord& chord) {
    const auto keys = keyboard_.resolve(chord);
    if (!keys) return HotkeyRefusal::unavailable;
    auto* display = connection_.display();
    const Window root = DefaultRootWindow(display);
    const auto errors = connection_.collectErrors([&] {
      for (const auto lock : keyboard_.lockCombinations()) {
        XGrabKey(display, static_cast<int>(keys->keycode), keys->modifiers | lock, root, False, GrabModeAsync,
                 GrabModeAsync);
      }
    });
    if (!errors) return HotkeyRefusal::unavailable;
    if (!errors->empty()) {
      // Some combination is held by another client: give back the ones that were granted.
      release(*keys);
      const bool taken = std::any_of(errors->begin(), errors->end(), [](const auto& e) { return e.errorCode == BadAccess; });
      return taken ? HotkeyRefusal::taken : HotkeyRefusal::unavailable;
    }
    grabbed_[{keys->keycode, keys->modifiers}] = chord;
    return std::nullopt;
  }

  void ungrab(const KeyChord& chord) {
    const auto keys = keyboard_.resolve(chord);
    if (!keys) return;
    release(*keys);
    grabbed_.erase({keys->keycode, keys->modifiers});
    std::erase_if(down_, [&](const auto& entry) { return entry.second == chord; });
  }

  bool keyboardHeldElsewhere() {
    // While one of our chords is held the keyboard is grabbed by us, and grabbing it here
    // would end that grab.
    if (connection_.isLost() || !down_.empty()) return false;
    auto* display = connection_.display();
    const int status = XGrabKeyboard(display, DefaultRootWindow(display), False, GrabModeAsync, GrabModeAsync, CurrentTime);
    if (status == GrabSuccess) XUngrabKeyboard(display, CurrentTime);
    connection_.sync();
    return status == AlreadyGrabbed || status == GrabFrozen;
  }

  void flush() {
    connection_.sync();
    readEvents();
  }

 private:
  void wakeUp() const {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = write(wake_, &one, sizeof one);
  }

  void release(const XKeyboard::Keys& keys) {
    auto* display = connection_.display();
    for (const auto lock : keyboard_.lockCombinations()) {
      XUngrabKey(display, static_cast<int>(keys.keycode), keys.modifiers | lock, DefaultRootWindow(display));
    }
    connection_.sync();
  }

  void run() {
    for (;;) {
      std::deque<std::function<void()>> tasks;
      {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        tasks.swap(tasks_);
      }
      for (auto& task : tasks) task();
      readEvents();

      pollfd fds[2] = {{wake_, POLLIN, 0}, {ConnectionNumber(connection_.display()), POLLIN, 0}};
      // A lost connection stays readable for ever; only requests wake the thread then.
      poll(fds, connection_.isLost() ? 1 : 2, -1);
      std::uint64_t count;
      [[maybe_unused]] const auto drained = read(wake_, &count, sizeof count);
    }
  }

  void readEvents() {
    auto* display = connection_.display();
    while (!connection_.isLost() && XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      handle(event);
    }
  }

  void handle(XEvent& event) {
    if (event.type == MappingNotify) {
      XRefreshKeyboardMapping(&event.xmapping);
      return;
    }
    if (event.type != KeyPress && event.type != KeyRelease) return;
    const unsigned keycode = event.xkey.keycode;
    if (event.type == KeyPress) {
      const unsigned modifiers = event.xkey.state & kModifierBits & ~keyboard_.lockModifiers();
      const auto found = grabbed_.find({keycode, modifiers});
      if (found == grabbed_.end()) return;
      down_[keycode] = found->second;
      deliver_(found->second, HotkeyEventKind::pressed);
      return;
    }
    // Released: the modifiers may already be up, so the key alone tells the chord.
    const auto held = down_.find(keycode);
    if (held == down_.end()) return;
    if (!detectableRepeat_ && isRepeat(event)) return;
    const KeyChord chord = held->second;
    down_.erase(held);
    deliver_(chord, HotkeyEventKind::released);
  }

  // Without detectable auto-repeat a held key sends releases and presses with equal times;
  // such a pair is the repeat, not the user, and both halves are dropped.
  bool isRepeat(const XEvent& release) {
    auto* display = connection_.display();
    if (XEventsQueued(display, QueuedAfterReading) == 0) return false;
    XEvent next;
    XPeekEvent(display, &next);
    if (next.type != KeyPress || next.xkey.keycode != release.xkey.keycode || next.xkey.time != release.xkey.time) {
      return false;
    }
    XNextEvent(display, &next);
    return true;
  }

  XConnection connection_;
  XKeyboard keyboard_;
  Deliver deliver_;
  bool detectableRepeat_ = false;
  std::map<std::pair<unsigned, unsigned>, KeyChord> grabbed_;  // by X key code and modifiers
  std::map<unsigned, KeyChord> down_;                          // held chords by X key code

  int wake_ = -1;
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  std::thread thread_;
};

X11GlobalHotkeys::X11GlobalHotkeys(const std::string& display, RunLoop& mainLoop)
    : self_(std::make_shared<X11GlobalHotkeys*>(this)) {
  reader_ = std::make_unique<Reader>(
      display, [&mainLoop, weak = std::weak_ptr<X11GlobalHotkeys*>(self_)](const KeyChord& chord, HotkeyEventKind kind) {
        mainLoop.post([weak, chord, kind] {
          if (const auto self = weak.lock()) (*self)->deliver(chord, kind);
        });
      });
}

X11GlobalHotkeys::~X11GlobalHotkeys() {
  self_.reset();
  reader_.reset();
}

bool X11GlobalHotkeys::isSecureInputEnabled() const {
  return reader_->perform([this] { return reader_->keyboardHeldElsewhere(); });
}

std::optional<X11Error> X11GlobalHotkeys::connectionError() const {
  if (!reader_->isLost()) return std::nullopt;
  return X11Error::connectionLost(reader_->displayName());
}

void X11GlobalHotkeys::flush() {
  reader_->perform([this] { reader_->flush(); });
}

bool X11GlobalHotkeys::canDeliverEvents() const { return !reader_->isLost(); }

std::optional<HotkeyRefusal> X11GlobalHotkeys::grab(const KeyChord& chord) {
  return reader_->perform([&] { return reader_->grab(chord); });
}

void X11GlobalHotkeys::ungrab(const KeyChord& chord) {
  reader_->perform([&] {
    reader_->ungrab(chord);
    return true;
  });
}

}  // namespace platform

#include "Dorvik/Qt/QtRunLoopDriver.hpp"

#include <QObject>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>

#include "Platform/Concurrency/PlatformWait.hpp"

namespace dorvik {

class QtRunLoopDriver::Driver final : public QObject {
 public:
  explicit Driver(platform::RunLoop& loop) : loop_(loop) {
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { drain(); });
    loop_.setWakeHandler([this] { wake(); });
    waitEnded_ = platform::PlatformWait::onEnd([this] { wake(); });
    wake();  // whatever was posted or scheduled before
  }
  ~Driver() override { loop_.setWakeHandler(nullptr); }

 private:
  // Any thread. One queued drain at a time is enough: it runs everything due.
  void wake() {
    if (!queued_.exchange(true)) QMetaObject::invokeMethod(this, [this] { drain(); }, Qt::QueuedConnection);
  }

  // The main thread. Code that waits for the platform handles Qt's events (the clipboard
  // waiting for the X server does), and so may loop work itself: a drain they hold runs nothing
  // in the middle of that code. The drain loop work is part of goes on with the rest once the
  // work returns, and the end of a wait wakes the driver again.
  void drain() {
    queued_ = false;
    if (draining_ || platform::PlatformWait::underWay()) return;
    draining_ = true;
    loop_.runPending();
    draining_ = false;
    const auto next = loop_.nextDeadline();
    if (!next) {
      timer_.stop();
      return;
    }
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - loop_.now());
    timer_.start(static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(wait.count(), 0, 24 * 3600 * 1000)));
  }

  platform::RunLoop& loop_;
  QTimer timer_;
  std::atomic<bool> queued_ = false;
  bool draining_ = false;
  platform::Subscription waitEnded_;
};

QtRunLoopDriver::QtRunLoopDriver(platform::RunLoop& loop) : driver_(std::make_unique<Driver>(loop)) {}

QtRunLoopDriver::~QtRunLoopDriver() = default;

}  // namespace dorvik

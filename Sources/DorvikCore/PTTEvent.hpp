#pragma once

#include <variant>

namespace dorvik {

// Input of the push-to-talk machine. Times are seconds on the monotonic uptime clock.
class PTTEvent {
 public:
  struct KeyDown {
    double t;
    bool operator==(const KeyDown&) const = default;
  };
  struct KeyUp {
    double t;
    bool operator==(const KeyUp&) const = default;
  };
  struct Tick {  // sent every second while recording
    double t;
    bool operator==(const Tick&) const = default;
  };
  struct Cancel { bool operator==(const Cancel&) const = default; };  // Escape

  using Value = std::variant<KeyDown, KeyUp, Tick, Cancel>;

  static PTTEvent keyDown(double t) { return PTTEvent(KeyDown{t}); }
  static PTTEvent keyUp(double t) { return PTTEvent(KeyUp{t}); }
  static PTTEvent tick(double t) { return PTTEvent(Tick{t}); }
  static PTTEvent cancel() { return PTTEvent(Cancel{}); }

  const Value& value() const { return value_; }

  bool operator==(const PTTEvent&) const = default;

 private:
  explicit PTTEvent(Value value) : value_(value) {}
  Value value_;
};

}  // namespace dorvik

#pragma once

namespace dorvik {

// The widgets that show a view-model. The view-model owns its view and tells it of every
// change; the view reads what to show from the view-model and hands user actions back to it.
class ShellView {
 public:
  virtual ~ShellView() = default;
  // Shows the view-model as it is now.
  virtual void update() = 0;
};

// The view of a window controller: the window itself.
class WindowView : public ShellView {
 public:
  // Centres the window, brings the application forward and shows the window in front.
  virtual void show() = 0;
  virtual void close() = 0;
  virtual bool isVisible() const = 0;
};

}  // namespace dorvik

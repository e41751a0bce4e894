#pragma once

#include "DorvikCore/AppearanceChoice.hpp"

namespace dorvik {

// The delegate's answer when the user asks to quit.
enum class TerminateReply {
  terminateNow,
  terminateLater,  // the delegate answers with replyToApplicationShouldTerminate()
};

// What the application object asks of its delegate.
class ApplicationDelegate {
 public:
  virtual ~ApplicationDelegate() = default;
  virtual TerminateReply applicationShouldTerminate() = 0;
};

// The application object: the process's event loop and what belongs to the whole
// application rather than one window. Main thread.
class Application {
 public:
  virtual ~Application() = default;

  // Brings the application to the front.
  virtual void activate() = 0;
  // The look of the application's own windows.
  virtual void setAppearance(AppearanceChoice appearance) = 0;
  // The Quit command: asks the delegate, then ends the event loop at once or when the
  // delegate replies; a second request while a reply is awaited changes nothing.
  virtual void terminate() = 0;
  // The delegate's late answer to applicationShouldTerminate(); true ends the event loop.
  virtual void replyToApplicationShouldTerminate(bool shouldTerminate) = 0;
  // Ends the process at once with `status`, without answering anyone or cleaning up.
  virtual void exitImmediately(int status) = 0;
};

}  // namespace dorvik

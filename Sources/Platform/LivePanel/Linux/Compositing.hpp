#pragma once

namespace platform {

// Whether a compositing manager runs on the Qt application's X display, so that windows can
// be translucent. False on other platforms.
bool compositingManagerRuns();

}  // namespace platform

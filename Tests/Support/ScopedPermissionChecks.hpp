#pragma once

// Holds the calling thread to the permission bits of files while it lives, also when the tests
// run as root: it sets aside the thread's power to pass over them (CAP_DAC_OVERRIDE and
// CAP_DAC_READ_SEARCH), so that opening a file of mode 000 fails with EACCES as it does for a
// user. Capabilities belong to one thread: other threads keep theirs.

#include <cstdint>

namespace testsupport {

class ScopedPermissionChecks {
 public:
  ScopedPermissionChecks();
  ~ScopedPermissionChecks();
  ScopedPermissionChecks(const ScopedPermissionChecks&) = delete;
  ScopedPermissionChecks& operator=(const ScopedPermissionChecks&) = delete;

 private:
  std::uint32_t previousEffective_ = 0;  // the first word of the thread's effective set
  bool changed_ = false;
};

}  // namespace testsupport

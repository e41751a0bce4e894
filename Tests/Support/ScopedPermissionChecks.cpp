#include "Support/ScopedPermissionChecks.hpp"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <stdexcept>

namespace testsupport {

namespace {

constexpr std::uint32_t permissionOverrides = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);

struct ThreadCapabilities {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};  // pid 0: the calling thread
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};

  bool read() { return ::syscall(SYS_capget, &header, data) == 0; }
  bool write() { return ::syscall(SYS_capset, &header, data) == 0; }
};

// Sets the first word of the calling thread's effective set, which holds both overrides.
bool setEffective(std::uint32_t effective) {
  ThreadCapabilities capabilities;
  if (!capabilities.read()) return false;
  capabilities.data[0].effective = effective;
  return capabilities.write();
}

}  // namespace

ScopedPermissionChecks::ScopedPermissionChecks() {
  ThreadCapabilities capabilities;
  if (!capabilities.read()) throw std::runtime_error("cannot read the thread's capabilities");
  previousEffective_ = capabilities.data[0].effective;
  if ((previousEffective_ & permissionOverrides) == 0) return;  // a user's thread: checked already
  if (!setEffective(previousEffective_ & ~permissionOverrides)) {
    throw std::runtime_error("cannot set aside the thread's permission overrides");
  }
  changed_ = true;
}

// They stay permitted, so the thread may take them up again.
ScopedPermissionChecks::~ScopedPermissionChecks() {
  if (changed_) setEffective(previousEffective_);
}

}  // namespace testsupport

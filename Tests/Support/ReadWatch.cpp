#include "Support/ReadWatch.hpp"

#include <sys/inotify.h>
#include <unistd.h>

#include <stdexcept>

namespace testsupport {

ReadWatch::ReadWatch(const std::filesystem::path& file) : descriptor_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
  if (descriptor_ < 0 || ::inotify_add_watch(descriptor_, file.c_str(), IN_ACCESS) < 0) {
    if (descriptor_ >= 0) ::close(descriptor_);
    throw std::runtime_error("cannot watch " + file.string() + " for reads");
  }
}

ReadWatch::~ReadWatch() { ::close(descriptor_); }

bool ReadWatch::fileWasRead() {
  // Only access events are watched, so any event at all is a read.
  alignas(inotify_event) char events[4096];
  while (::read(descriptor_, events, sizeof events) > 0) read_ = true;
  return read_;
}

}  // namespace testsupport

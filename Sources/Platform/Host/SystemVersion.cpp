/*
 * Parses a kernel release string into three numbers and keeps a replaceable process-wide
 * SystemVersionSource. source and setSource take the same mutex. current works on the shared_ptr
 * copy it gets, so a concurrent setSource cannot destroy the source under it.
 */
#include "Platform/Host/SystemVersion.hpp"

#include <sys/utsname.h>

#include <array>
#include <limits>
#include <mutex>

namespace platform {

OperatingSystemVersion parseOperatingSystemVersion(std::string_view release) {
  std::array<int, 3> parts{0, 0, 0};
  std::size_t position = 0;
  for (std::size_t part = 0; part < parts.size(); ++part) {
    // Parsing stops at the first non-digit. "6.5.0-14-generic" yields 6.5.0, "6.8" yields 6.8.0,
    // and text starting with a letter yields 0.0.0.
    if (position >= release.size() || release[position] < '0' || release[position] > '9') break;
    long long value = 0;
    while (position < release.size() && release[position] >= '0' && release[position] <= '9') {
      value = value * 10 + (release[position] - '0');
      // On overflow the parts read so far are returned, and the overflowing one stays 0.
      if (value > std::numeric_limits<int>::max()) return {parts[0], parts[1], parts[2]};
      ++position;
    }
    parts[part] = static_cast<int>(value);
    if (position >= release.size() || release[position] != '.') break;
    ++position;
  }
  return {parts[0], parts[1], parts[2]};
}

OperatingSystemVersion LinuxSystemVersionSource::operatingSystemVersion() const {
  utsname names{};
  if (uname(&names) != 0) return {};
  return parseOperatingSystemVersion(names.release);
}

namespace {

std::mutex& sourceLock() {
  static std::mutex lock;
  return lock;
}

std::shared_ptr<const SystemVersionSource>& installedSource() {
  static std::shared_ptr<const SystemVersionSource> installed = std::make_shared<LinuxSystemVersionSource>();
  return installed;
}

}  // namespace

std::shared_ptr<const SystemVersionSource> SystemVersion::source() {
  std::lock_guard guard(sourceLock());
  return installedSource();
}

void SystemVersion::setSource(std::shared_ptr<const SystemVersionSource> source) {
  std::lock_guard guard(sourceLock());
  // A null source reinstalls the uname-based one, so source() never returns null.
  installedSource() = source ? std::move(source) : std::make_shared<LinuxSystemVersionSource>();
}

OperatingSystemVersion SystemVersion::current() { return source()->operatingSystemVersion(); }

}  // namespace platform

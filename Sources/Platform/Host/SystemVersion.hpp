#pragma once

// The version of the running operating system, behind a settable source so that code whose
// behaviour depends on the version can be run against any version in tests. The Linux source
// reports the kernel release ("6.1.0-18-amd64" gives 6.1.0).

#include <memory>
#include <string_view>

namespace platform {

struct OperatingSystemVersion {
  int majorVersion = 0;
  int minorVersion = 0;
  int patchVersion = 0;
  bool operator==(const OperatingSystemVersion&) const = default;
};

class SystemVersionSource {
 public:
  virtual ~SystemVersionSource() = default;
  virtual OperatingSystemVersion operatingSystemVersion() const = 0;
};

// uname's release, read on every call; 0.0.0 when the system does not say.
class LinuxSystemVersionSource : public SystemVersionSource {
 public:
  OperatingSystemVersion operatingSystemVersion() const override;
};

// A fixed version, for tests and machines that cannot tell.
class InMemorySystemVersionSource : public SystemVersionSource {
 public:
  explicit InMemorySystemVersionSource(OperatingSystemVersion version) : version_(version) {}
  OperatingSystemVersion operatingSystemVersion() const override { return version_; }

 private:
  OperatingSystemVersion version_;
};

// The leading "major.minor.patch" numbers of a release text; missing parts are 0, and a
// number too large for an int stops the reading there.
OperatingSystemVersion parseOperatingSystemVersion(std::string_view release);

namespace SystemVersion {
// The process-wide source (the Linux one until replaced) and its version now.
std::shared_ptr<const SystemVersionSource> source();
// Replaces the source; nullptr puts the Linux one back. Any thread.
void setSource(std::shared_ptr<const SystemVersionSource> source);
OperatingSystemVersion current();
}  // namespace SystemVersion

}  // namespace platform

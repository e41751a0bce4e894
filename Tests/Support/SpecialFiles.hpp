#pragma once

// Paths where a reader of regular files must refuse at once, before reading a byte: a link to
// /dev/zero (bytes without end), a FIFO without a writer (a plain open waits for one forever),
// a Unix socket and a folder; and sparse files of any size, which cost no disk space but long
// to read.
//
// While the object lives, a watchdog opens the FIFO for writing whenever a reader waits on it
// and closes it again, so that a reader that does block gets an empty file after a moment and
// fifoWaitedOn() tells: the test then fails instead of hanging.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace testsupport {

class SpecialFiles {
 public:
  struct Entry {
    std::string name;
    std::filesystem::path path;
    std::error_code reason;  // the reason a reader refuses it with (platform::FileError::code)
  };

  // Makes the entries in `folder`, which must exist.
  explicit SpecialFiles(const std::filesystem::path& folder);
  ~SpecialFiles();
  SpecialFiles(const SpecialFiles&) = delete;
  SpecialFiles& operator=(const SpecialFiles&) = delete;

  const std::vector<Entry>& entries() const { return entries_; }
  // Whether a reader has held the FIFO open long enough for the watchdog to release it.
  bool fifoWaitedOn() const { return fifoWaitedOn_; }

  // A sparse file of `bytes` zero bytes named `name` in the folder.
  std::filesystem::path sparse(const std::string& name, std::uintmax_t bytes) const;

 private:
  std::filesystem::path folder_;
  std::vector<Entry> entries_;
  std::atomic<bool> fifoWaitedOn_ = false;
  std::jthread watchdog_;
};

}  // namespace testsupport

#pragma once

// Paths where a reader of regular files must refuse at once, before reading a byte: a link to
// /dev/zero (bytes without end), a FIFO without a writer (a plain open waits for one forever),
// a Unix socket and a folder; and sparse files of any size, which cost no disk space but long
// to read.
//
// While the object lives, a watchdog lets go of a reader that blocks on the FIFO: it looks at
// the system call each thread of the process sleeps in, and when one waits inside an open of
// the FIFO in blocking mode, it opens the FIFO for writing and closes it again, so that the
// reader gets an empty file and fifoWaitedOn() tells; the test then fails instead of hanging.
// A reader that opens the FIFO without blocking never sleeps there, however long it keeps it
// open, so it never counts.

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
  // Whether a thread waited inside an open of the FIFO until the watchdog let it go.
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

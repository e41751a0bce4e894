#pragma once

// Mutual exclusion by name within the process: work on one thing (a file, a folder) that must
// not overlap with other work on the same thing, whoever started it, while work on other
// things goes on.
//
//   const NamedLock held(destination.string(), token);  // waits for an earlier holder
//   if (held.waited()) ...                              // someone else went first

#include <memory>
#include <string>

#include "Platform/Concurrency/CancellationToken.hpp"

namespace platform {

class NamedLock {
 public:
  // Holds the lock of `name`, waiting while another holder has it. Throws CancellationError
  // when `token` is or becomes cancelled during that wait (a free lock is taken at once).
  explicit NamedLock(const std::string& name, const CancellationToken& token = {});
  ~NamedLock();
  NamedLock(const NamedLock&) = delete;
  NamedLock& operator=(const NamedLock&) = delete;

  // Whether another holder had the lock when this one asked for it.
  bool waited() const { return waited_; }

 private:
  struct Slot;
  static std::shared_ptr<Slot> slotFor(const std::string& name);

  std::shared_ptr<Slot> slot_;
  bool waited_ = false;
};

}  // namespace platform

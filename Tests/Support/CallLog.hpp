#pragma once

// What a model double was handed, one entry per call. Recognisers run their models on worker
// threads, so the log takes its own lock; a test reads a copy.

#include <mutex>
#include <utility>
#include <vector>

namespace testsupport {

template <class Entry>
class CallLog {
 public:
  void record(Entry entry) {
    std::lock_guard guard(lock_);
    entries_.push_back(std::move(entry));
  }

  std::vector<Entry> entries() const {
    std::lock_guard guard(lock_);
    return entries_;
  }

  void clear() {
    std::lock_guard guard(lock_);
    entries_.clear();
  }

 private:
  mutable std::mutex lock_;
  std::vector<Entry> entries_;
};

}  // namespace testsupport

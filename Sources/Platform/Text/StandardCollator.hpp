#pragma once

// Orders text the way a file browser lists names: case-insensitive, runs of digits compared by
// their numeric value ("Mic 2" before "Mic 10"), after the collation rules of a locale. ICU
// stays inside the .cpp. One collator may be used by one thread at a time.

#include <memory>
#include <string_view>

namespace platform {

class StandardCollator {
 public:
  // `locale` is an ICU identifier ("de_DE"); empty means the process's default locale.
  explicit StandardCollator(std::string_view locale = {});
  ~StandardCollator();
  StandardCollator(StandardCollator&&) noexcept;
  StandardCollator& operator=(StandardCollator&&) noexcept;

  // Negative, zero or positive as `a` sorts before, together with or after `b`.
  int compare(std::string_view a, std::string_view b) const;
  // A strict weak ordering for std::stable_sort and the like.
  bool operator()(std::string_view a, std::string_view b) const { return compare(a, b) < 0; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform

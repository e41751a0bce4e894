#pragma once

// Scoped guards for process-wide switches, so that a failing test cannot leak them into the
// next one:
//
//   ScopedEnvironment token("HF_TOKEN", "secret");       // or std::nullopt to unset
//   token.set("other");                                   // changed within the guard
//   ScopedSetting offline(quenvox::offlineMode, quenvox::setOfflineMode, true);
//   ScopedDescriptorLimit none(0);                         // every open fails with EMFILE

#include <sys/resource.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace testsupport {

// Sets (or, with nullopt, unsets) an environment variable and restores its earlier value.
class ScopedEnvironment {
 public:
  ScopedEnvironment(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) previous_ = old;
    apply(value);
  }
  ~ScopedEnvironment() { apply(previous_); }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  // Sets (or unsets) the variable again; the earlier value still comes back at the end.
  void set(const std::optional<std::string>& value) const { apply(value); }

 private:
  void apply(const std::optional<std::string>& value) const {
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }

  std::string name_;
  std::optional<std::string> previous_;
};

// Sets a setting through its setter and gives back the value the getter read before.
template <class Getter, class Setter, class Value>
class ScopedSetting {
 public:
  ScopedSetting(Getter get, Setter set, Value value) : set_(std::move(set)), previous_(get()) { set_(std::move(value)); }
  ~ScopedSetting() { set_(previous_); }
  ScopedSetting(const ScopedSetting&) = delete;
  ScopedSetting& operator=(const ScopedSetting&) = delete;

 private:
  Setter set_;
  std::decay_t<decltype(std::declval<Getter>()())> previous_;
};

template <class Getter, class Setter, class Value>
ScopedSetting(Getter, Setter, Value) -> ScopedSetting<Getter, Setter, Value>;

// Lowers the process's limit of open descriptors: opening anything that would take a
// descriptor numbered `descriptors` or above fails with EMFILE, on every thread.
class ScopedDescriptorLimit {
 public:
  // The sanitizers' runtime takes descriptors of its own while it checks memory (a pipe to
  // probe an address), and without them reports faults that are not there: a build with them
  // leaves out what needs this guard.
#if defined(__SANITIZE_ADDRESS__)
  static constexpr bool usable = false;
#elif defined(__has_feature)
  static constexpr bool usable = !__has_feature(address_sanitizer);
#else
  static constexpr bool usable = true;
#endif

  explicit ScopedDescriptorLimit(rlim_t descriptors) {
    ::getrlimit(RLIMIT_NOFILE, &previous_);
    rlimit lowered = previous_;
    lowered.rlim_cur = descriptors;
    ::setrlimit(RLIMIT_NOFILE, &lowered);
  }
  ~ScopedDescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &previous_); }
  ScopedDescriptorLimit(const ScopedDescriptorLimit&) = delete;
  ScopedDescriptorLimit& operator=(const ScopedDescriptorLimit&) = delete;

 private:
  rlimit previous_{};
};

}  // namespace testsupport

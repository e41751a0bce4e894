#pragma once

// The language settings of a Linux session, read from the locale environment on every call:
// the entries of LANGUAGE (a colon-separated list of message languages), then the locale that
// sets the language of messages (LC_ALL, else LC_MESSAGES, else LANG: the first one set).
// The encoding (".UTF-8") is dropped and "@" modifiers are kept ("sr_RS.UTF-8@latin" gives
// "sr_RS@latin"); "C", "POSIX", empty entries, paths and repeats are skipped.

#include <string>
#include <utility>
#include <vector>

#include "Platform/Core/Environment.hpp"
#include "Platform/Locale/SystemLocale.hpp"

namespace platform {

class EnvironmentLocale final : public SystemLocale {
 public:
  explicit EnvironmentLocale(Environment env = processVariable) : env_(std::move(env)) {}

  std::vector<std::string> preferredLanguages() const override;
  // The first preferred language, or "en" when there is none.
  std::string current() const override;

 private:
  Environment env_;
};

}  // namespace platform

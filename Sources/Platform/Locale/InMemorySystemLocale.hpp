/*
 * Holds a preferred-language list and a current locale as plain values; the getters return copies
 * and the setters replace them, so nothing is read from the environment.
 */
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "Platform/Locale/SystemLocale.hpp"

namespace platform {

// Language settings given outright, for tests and machines without a locale environment.
class InMemorySystemLocale final : public SystemLocale {
 public:
  // The current locale stays "en" unless given, even when the preferred list starts with another
  // language; the two are never kept in step.
  explicit InMemorySystemLocale(std::vector<std::string> preferred = {}, std::string current = "en")
      : preferred_(std::move(preferred)), current_(std::move(current)) {}

  std::vector<std::string> preferredLanguages() const override { return preferred_; }
  std::string current() const override { return current_; }

  void setPreferredLanguages(std::vector<std::string> preferred) { preferred_ = std::move(preferred); }
  void setCurrent(std::string current) { current_ = std::move(current); }

 private:
  std::vector<std::string> preferred_;
  std::string current_;
};

}  // namespace platform

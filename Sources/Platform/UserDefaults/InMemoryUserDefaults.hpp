#pragma once

#include <memory>

#include "Platform/UserDefaults/UserDefaults.hpp"

namespace platform {

// Settings kept in memory only: for tests, and for a session with nowhere to write.
class InMemoryUserDefaults final : public UserDefaults {
 public:
  InMemoryUserDefaults();
  ~InMemoryUserDefaults() override;

  nlohmann::json value(std::string_view key) const override;
  void setValue(std::string_view key, const nlohmann::json& value) override;

 private:
  std::unique_ptr<nlohmann::json> values_;  // a JSON object
};

}  // namespace platform

#pragma once

// The one registry of backends, chosen by the name a bundle's manifest gives.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/NeuralRuntime/NeuralBackend.hpp"

namespace platform {

class NeuralBackendRegistry {
 public:
  // The process-wide registry, holding every built-in backend.
  static NeuralBackendRegistry& shared();

  // Adds a backend; throws MLModelError(invalidBundle) when its name is taken.
  void add(std::shared_ptr<const NeuralBackend> backend);
  // The backend of that name; throws MLModelError(unknownBackend) naming it and the known ones.
  std::shared_ptr<const NeuralBackend> backend(std::string_view name) const;
  std::vector<std::string> names() const;

 private:
  NeuralBackendRegistry();
  mutable std::mutex lock_;
  std::map<std::string, std::shared_ptr<const NeuralBackend>, std::less<>> backends_;
};

}  // namespace platform

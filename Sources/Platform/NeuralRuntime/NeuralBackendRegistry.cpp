/*
 * Keeps the backends by name in a map behind one mutex, so adding, looking up and listing may run
 * from several threads. The process-wide registry is created with the built-in backends on the
 * first call to shared().
 */
#include "Platform/NeuralRuntime/NeuralBackendRegistry.hpp"

#include "Platform/NeuralRuntime/FunctionBackend.hpp"
#include "Platform/NeuralRuntime/MLModelError.hpp"

namespace platform {

NeuralBackendRegistry::NeuralBackendRegistry() {
  // The built-in backends, all of them.
  add(std::make_shared<FunctionBackend>());
}

NeuralBackendRegistry& NeuralBackendRegistry::shared() {
  // Created on the first call. The language makes that initialisation thread-safe, so the
  // constructor's add runs once.
  static NeuralBackendRegistry registry;
  return registry;
}

void NeuralBackendRegistry::add(std::shared_ptr<const NeuralBackend> backend) {
  std::lock_guard guard(lock_);
  // Copied first: emplace moves the backend into its node even when the name is taken, and the
  // error message still needs the name.
  std::string name(backend->name());
  // emplace leaves an existing entry untouched, so a duplicate name throws and the backend
  // registered first keeps the name.
  if (!backends_.emplace(name, std::move(backend)).second) {
    throw MLModelError(MLModelError::Code::invalidBundle, "a backend named \"" + name + "\" is already registered");
  }
}

std::shared_ptr<const NeuralBackend> NeuralBackendRegistry::backend(std::string_view name) const {
  std::lock_guard guard(lock_);
  // The transparent std::less<> comparator lets the string_view be looked up without building a
  // std::string.
  const auto found = backends_.find(name);
  if (found != backends_.end()) return found->second;
  std::string known;
  // Quotes each name and separates them with commas, in the map's sorted order, e.g. "a", "b". The
  // list is empty when nothing is registered.
  for (const auto& entry : backends_) known += (known.empty() ? "\"" : ", \"") + entry.first + "\"";
  throw MLModelError(MLModelError::Code::unknownBackend,
                     "unknown model backend \"" + std::string(name) + "\" (known: " + known + ")");
}

std::vector<std::string> NeuralBackendRegistry::names() const {
  std::lock_guard guard(lock_);
  std::vector<std::string> names;
  for (const auto& entry : backends_) names.push_back(entry.first);
  return names;
}

}  // namespace platform

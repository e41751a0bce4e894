#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "DorvikModels/ModelStore.hpp"
#include "Platform/Bundle/Bundle.hpp"

// Where a usable model lies and which models are usable now. Only looks at file metadata:
// never downloads, hashes or changes a file. Any thread may call it.
namespace dorvik::ModelLocator {

// The outcome of checking a Whisper or Parakeet model before an engine load.
class ModelCheck {
 public:
  struct Ready {
    std::filesystem::path location;  // what the engine loads
    bool operator==(const Ready&) const = default;
  };
  struct Missing {
    bool operator==(const Missing&) const = default;
  };
  struct Changed {
    bool operator==(const Changed&) const = default;
  };
  using Value = std::variant<Ready, Missing, Changed>;

  // Found (and, when it lies in the store, verified).
  static ModelCheck ready(std::filesystem::path location) { return ModelCheck(Ready{std::move(location)}); }
  // No catalogue entry, or neither installed nor bundled.
  static ModelCheck missing() { return ModelCheck(Missing{}); }
  // Installed with the right sizes but failed verification.
  static ModelCheck changed() { return ModelCheck(Changed{}); }

  const Value& value() const { return value_; }
  bool operator==(const ModelCheck&) const = default;

 private:
  explicit ModelCheck(Value value) : value_(std::move(value)) {}
  Value value_;
};

// The store folder of an installed Parakeet entry with this id.
std::optional<std::filesystem::path> parakeetFolder(std::string_view id, const ModelStore& store);

// The GGUF file (the first file) of an installed rewrite entry with this id.
std::optional<std::filesystem::path> rewritingFile(std::string_view id, const ModelStore& store);

// The bundle's model folder: its resource folder / "models"; whether it exists is not checked.
std::optional<std::filesystem::path> bundleDirectory(const platform::Bundle& bundle);

// A Whisper model file by its catalogue file name: from the store when the entry is installed
// there, else from the bundle's model folder; nothing for a name not in the Whisper list.
std::optional<std::filesystem::path> whisperFile(std::string_view name, const ModelStore& store,
                                                 const platform::Bundle& bundle);

// The Whisper file names that `whisperFile` finds, in catalogue order.
std::vector<std::string> availableWhisper(const ModelStore& store, const platform::Bundle& bundle);

// The ids of the installed Parakeet entries, in catalogue order.
std::vector<std::string> installedParakeet(const ModelStore& store);

// The ids of the installed rewrite entries, in catalogue order.
std::vector<std::string> installedRewriting(const ModelStore& store);

}  // namespace dorvik::ModelLocator

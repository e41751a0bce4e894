#pragma once

#include <string>
#include <variant>

#include "DorvikCore/EngineKind.hpp"

namespace dorvik {

// The engine actually chosen for dictation.
class EngineChoice {
 public:
  struct Apple {
    std::string locale;  // underscore form, e.g. de_DE
    bool operator==(const Apple&) const = default;
  };
  struct Whisper {
    std::string model;  // the catalogue file name, e.g. ggml-base.en.bin
    bool operator==(const Whisper&) const = default;
  };
  struct Parakeet {
    std::string model;  // the catalogue identifier, e.g. parakeet-tdt-0.6b-v3
    bool operator==(const Parakeet&) const = default;
  };

  using Value = std::variant<Apple, Whisper, Parakeet>;

  static EngineChoice apple(std::string locale) { return EngineChoice(Apple{std::move(locale)}); }
  static EngineChoice whisper(std::string model) { return EngineChoice(Whisper{std::move(model)}); }
  static EngineChoice parakeet(std::string model) { return EngineChoice(Parakeet{std::move(model)}); }

  const Value& value() const { return value_; }
  template <class Case>
  const Case* as() const { return std::get_if<Case>(&value_); }

  EngineKind kind() const;
  // The engine's name in the menu and the settings.
  std::string displayName() const;
  // Live text is offered only with an engine fast enough for it.
  bool supportsLiveText() const;

  bool operator==(const EngineChoice&) const = default;

 private:
  explicit EngineChoice(Value value) : value_(std::move(value)) {}
  Value value_;
};

}  // namespace dorvik

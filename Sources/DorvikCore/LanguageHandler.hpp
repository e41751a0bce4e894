#pragma once

#include <variant>

#include "DorvikCore/CatalogModel.hpp"
#include "DorvikCore/EngineChoice.hpp"

namespace dorvik {

// How a language would be dictated on this machine now.
class LanguageHandler {
 public:
  struct Ready {  // an installed engine dictates it
    EngineChoice engine;
    bool operator==(const Ready&) const = default;
  };
  struct Download {  // a catalogue model would dictate it once downloaded
    CatalogModel model;
    bool operator==(const Download&) const = default;
  };
  struct AppleSystemSettings {  // the platform recogniser can, once the user turns it on
    bool operator==(const AppleSystemSettings&) const = default;
  };
  struct Unavailable {  // no engine can
    bool operator==(const Unavailable&) const = default;
  };

  using Value = std::variant<Ready, Download, AppleSystemSettings, Unavailable>;

  static LanguageHandler ready(EngineChoice engine) { return LanguageHandler(Ready{std::move(engine)}); }
  static LanguageHandler download(CatalogModel model) { return LanguageHandler(Download{std::move(model)}); }
  static LanguageHandler appleSystemSettings() { return LanguageHandler(AppleSystemSettings{}); }
  static LanguageHandler unavailable() { return LanguageHandler(Unavailable{}); }

  const Value& value() const { return value_; }
  template <class Case>
  const Case* as() const { return std::get_if<Case>(&value_); }

  bool operator==(const LanguageHandler&) const = default;

 private:
  explicit LanguageHandler(Value value) : value_(std::move(value)) {}
  Value value_;
};

}  // namespace dorvik

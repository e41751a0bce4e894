#pragma once

#include <string>

#include "DorvikCore/LanguageHandler.hpp"

namespace dorvik {

// One language of the settings' language picker; lists know it by `id`.
struct LanguageOffer {
  std::string id;    // the language code
  std::string name;  // its localised name, or the code when it has none
  LanguageHandler handler;

  // The picker's label: the name, an em dash and how the language would be served.
  std::string label() const;

  bool operator==(const LanguageOffer&) const = default;
};

}  // namespace dorvik

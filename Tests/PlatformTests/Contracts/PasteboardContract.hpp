#pragma once

#include <string>

#include "Platform/Pasteboard/Pasteboard.hpp"
#include "PlatformTests/Contracts/Contract.hpp"

namespace contracts {

struct PasteboardHarness {
  virtual ~PasteboardHarness() = default;
  virtual platform::Pasteboard& pasteboard() = 0;
  // Another application copies `text` as plain text; the change has reached the pasteboard
  // when this returns.
  virtual void copyElsewhere(const std::string& text) = 0;
};

using PasteboardContract = ContractTest<PasteboardHarness>;

}  // namespace contracts

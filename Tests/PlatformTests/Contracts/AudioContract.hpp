#pragma once

#include <string>

#include "Platform/Audio/AudioSystem.hpp"
#include "PlatformTests/Contracts/Contract.hpp"

namespace contracts {

struct AudioHarness {
  virtual ~AudioHarness() = default;
  virtual platform::AudioSystem& audio() = 0;
  // Plugs in an input device with this name; answers its unique identifier.
  virtual std::string plugInput(const std::string& name) = 0;
  virtual void unplug(const std::string& uid) = 0;
  // The input device hears a tone (samples that are not all zero) for a moment.
  virtual void makeSound(const std::string& uid) = 0;
  // Runs the main loop until pending device notifications have been delivered.
  virtual void settle() = 0;
};

using AudioContract = ContractTest<AudioHarness>;

}  // namespace contracts

/*
 * Holds one process-wide flag that is true until a test clears it. It is atomic, so a test may
 * switch it while other threads read it.
 */
#include "Platform/NeuralRuntime/RuntimeCapabilities.hpp"

#include <atomic>

namespace platform::RuntimeCapabilities {

namespace {

std::atomic<bool> offersState{true};

}  // namespace

bool offersModelState() { return offersState.load(); }

void setOffersModelStateForTesting(bool offers) { offersState.store(offers); }

}  // namespace platform::RuntimeCapabilities

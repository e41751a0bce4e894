#pragma once

// What this runtime offers beyond plain predictions. Callers ask before they rely on model
// state or multifunction bundles; a test switch shows the refusal path of a runtime without.

namespace platform::RuntimeCapabilities {

// Model state (MLState) and multifunction bundles loaded by function name.
bool offersModelState();
// Pretends, process-wide, that the runtime lacks them (false) or has them again (true).
void setOffersModelStateForTesting(bool offers);

}  // namespace platform::RuntimeCapabilities

#pragma once

// Whether the paste chord may be posted at all. While another application has secure event
// input on (a password prompt), posted keys would go nowhere useful or somewhere unintended.
namespace dorvik::PasteGuard {

constexpr bool allowsPaste(bool secureInputEnabled) { return !secureInputEnabled; }

}  // namespace dorvik::PasteGuard

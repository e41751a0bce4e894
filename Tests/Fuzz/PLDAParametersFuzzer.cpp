// Any bytes as the offline diarizer's "plda-parameters.json": reading gives at least one psi
// value (one per four decoded bytes), every one finite and 0 or more, or one of the reader's
// documented errors.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "Quenvox/Diarizer/Offline/Core/OfflineDiarizationError.hpp"
#include "Quenvox/Diarizer/Offline/Core/OfflineDiarizerModels.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const auto psi = quenvox::OfflineDiarizerModels::decodePLDAPsi(text);
    if (psi.empty() || psi.size() > size) std::abort();
    for (const double value : psi) {
      if (!std::isfinite(value) || value < 0) std::abort();
    }
  } catch (const quenvox::OfflineDiarizationError& error) {
    if (error.kind() != quenvox::OfflineDiarizationError::Kind::processingFailed) std::abort();
  }
  return 0;
}

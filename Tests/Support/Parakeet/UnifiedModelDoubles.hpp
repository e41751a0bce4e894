#pragma once

// The unified Parakeet model set as doubles, from the Parakeet doubles with the unified file
// names: the encoder (every value of local frame t is t, ceil(mel frames / 8) frames), the
// prediction network (its output is the token fed) and the single-step joint, which answers
// what a script decides for (local frame, token fed last); and "vocab.json" with the pieces
// "▁t0" ... "▁t1023" as an object of ids.

#include <cstdint>
#include <filesystem>
#include <memory>

#include "Quenvox/ASR/Parakeet/Unified/UnifiedConfig.hpp"
#include "Quenvox/UnifiedEncoderPrecision.hpp"
#include "Support/Parakeet/ParakeetModelDoubles.hpp"

namespace testsupport {

struct UnifiedModelSetOptions {
  quenvox::UnifiedConfig config{};
  quenvox::UnifiedEncoderPrecision precision = quenvox::UnifiedEncoderPrecision::int8;
  bool offline = false;  // the offline encoder instead of the streaming one of `config`
  std::int64_t hiddenSize = 1024;
  std::shared_ptr<FrontEndProbe> probe{};
  ParakeetJointOptions joint{};
};

// The blank everywhere unless a script is given.
void writeUnifiedModelSet(const std::filesystem::path& folder, JointScript script = nullptr,
                          UnifiedModelSetOptions options = {});

// "vocab.json" of `count` pieces "▁t0", "▁t1", ... as an object of decimal ids.
std::string unifiedVocabularyJSON(std::int64_t count);

}  // namespace testsupport

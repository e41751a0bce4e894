#pragma once

// The configuration adaptor of the models whose blank token is 1024 (v2 and tdtCtc110m):
// decoding through it is decoding with TdtDecoderV3 over its configuration, without a
// language or vocabulary.

#include "Quenvox/ASR/Shared/ASRConfig.hpp"

namespace quenvox {

struct TdtDecoderV2 {
  static constexpr std::int64_t blankId = 1024;

  // A configuration whose blank id is 1024 is kept as it is. Any other is rebuilt with the
  // blank id 1024 and every other setting copied, except that seam-gap repair and its
  // minimum gap take their defaults.
  explicit TdtDecoderV2(const ASRConfig& config);

  ASRConfig config;
};

}  // namespace quenvox

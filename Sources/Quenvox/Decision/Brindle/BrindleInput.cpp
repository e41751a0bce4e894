#include "Quenvox/Decision/Brindle/BrindleInput.hpp"

#include <algorithm>

#include "Quenvox/Decision/Brindle/BrindleConstants.hpp"
#include "Quenvox/Decision/Brindle/BrindleError.hpp"

namespace quenvox {

namespace {

// Writes the first `limit` bytes of `text` (each plus one) from `destination` on; true when the
// text is longer than that. The cut falls on a byte and may split a character.
bool encodeBytes(const std::string& text, std::size_t limit, std::int32_t* destination) {
  const std::size_t kept = std::min(text.size(), limit);
  for (std::size_t i = 0; i < kept; ++i) {
    destination[i] = static_cast<std::int32_t>(static_cast<unsigned char>(text[i])) + 1;
  }
  return text.size() > limit;
}

}  // namespace

BrindleInput::BrindleInput(const std::string& context, const std::vector<std::string>& options)
    : contextIds(BrindleConstants::contextByteLimit, 0),
      optionIds(static_cast<std::size_t>(BrindleConstants::maximumOptions) * BrindleConstants::optionByteLimit, 0),
      optionMask(BrindleConstants::maximumOptions, 0) {
  if (context.empty()) throw BrindleError::emptyContext();
  const auto count = options.size();
  if (count < BrindleConstants::minimumOptions || count > BrindleConstants::maximumOptions) {
    throw BrindleError::invalidOptionCount(static_cast<int>(std::min<std::size_t>(count, 1u << 30)));
  }
  contextWasTruncated = encodeBytes(context, BrindleConstants::contextByteLimit, contextIds.data());
  for (std::size_t i = 0; i < count; ++i) {
    if (options[i].empty()) throw BrindleError::emptyOption(static_cast<int>(i));
    if (encodeBytes(options[i], BrindleConstants::optionByteLimit, optionIds.data() + i * BrindleConstants::optionByteLimit)) {
      truncatedOptionIndices.push_back(static_cast<int>(i));
    }
    optionMask[i] = 1;
  }
}

}  // namespace quenvox

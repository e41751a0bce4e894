/*
 * Provides one process-wide normalizer, built on first use. Its addRule keeps neither string and
 * only logs a warning through a lazily built "ITN" logger.
 */
#include "Quenvox/ITN/TextNormalizer.hpp"

#include "Quenvox/Shared/AppLogger.hpp"

namespace quenvox {

namespace {
const AppLogger& logger() {
  static const AppLogger instance("ITN");
  return instance;
}
}  // namespace

TextNormalizer& TextNormalizer::shared() {
  static TextNormalizer instance;
  return instance;
}

void TextNormalizer::addRule(const std::string& /*spoken*/, const std::string& /*written*/) {
  logger().warning("addRule ignored: NemoTextProcessing engine not linked");
}

}  // namespace quenvox

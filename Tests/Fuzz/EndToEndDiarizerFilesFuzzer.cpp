// Any bytes as an LS-EEND bundle's "config" text and as the Nemotron 3 side files: reading
// ends with values that can size the models' arrays, or with one of the readers' documented
// errors.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "Platform/Core/Error.hpp"
#include "Quenvox/Diarizer/LS-EEND/LSEENDMetadata.hpp"
#include "Quenvox/Diarizer/Nemotron3/Nemotron3Models.hpp"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

void config(std::string_view text) {
  quenvox::LSEENDMetadata metadata;
  try {
    metadata = quenvox::LSEENDMetadata::decode(text);
    metadata.validate();
  } catch (const platform::Error& error) {
    check(!error.localizedDescription().empty());
    return;
  }
  check(metadata.melFrames() > 0 && metadata.nFFT() >= metadata.winLength && metadata.headDim() >= 1);
  check(metadata.nFFT() >= metadata.hopLength && std::isfinite(metadata.frameDurationSeconds));
  check(metadata.melFrames() * metadata.nMels <= (std::int64_t{1} << 28));
}

void sideFiles(std::string_view bytes) {
  try {
    const auto silence = quenvox::nemotron3::Nemotron3Models::parseSilenceEmbedding(bytes, 4);
    check(silence.size() == 4);
    for (const float value : silence) check(std::isfinite(value));
  } catch (const platform::Error& error) {
    check(!error.localizedDescription().empty());
  }
  try {
    check(!quenvox::nemotron3::Nemotron3Models::parsePreEncodeProjection(bytes));  // never 2 MiB here
  } catch (const platform::Error&) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  config(bytes);
  sideFiles(bytes);
  return 0;
}

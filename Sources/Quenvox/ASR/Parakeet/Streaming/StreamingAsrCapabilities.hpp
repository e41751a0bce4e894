#pragma once

// Optional capabilities of a streaming engine, each one synchronous getter returning a copy
// of a list the engine accumulates while it decodes.

#include <cstdint>
#include <string>
#include <vector>

namespace quenvox {

class StreamingAsrTokenTimestampProvider {
 public:
  virtual ~StreamingAsrTokenTimestampProvider() = default;
  // Emission times in milliseconds of the tokens accumulated so far.
  virtual std::vector<std::int64_t> getTokenTimestampsMs() const = 0;
};

class StreamingAsrRawTokenProvider {
 public:
  virtual ~StreamingAsrRawTokenProvider() = default;
  // Vocabulary pieces of the tokens accumulated so far, as emitted.
  virtual std::vector<std::string> getRawTokenStrings() const = 0;
};

class StreamingAsrEouProvider {
 public:
  virtual ~StreamingAsrEouProvider() = default;
  // Times in milliseconds of the ends of utterance detected so far.
  virtual std::vector<std::int64_t> getEouTimestampsMs() const = 0;
};

}  // namespace quenvox

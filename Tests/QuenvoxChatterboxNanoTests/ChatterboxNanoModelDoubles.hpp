#pragma once

// Doubles of the Nano models, written as bundles with the real file and feature names and
// shapes: the one-row prefill and the stateful decode model of the test geometry, and the
// multilingual tests' flow and vocoder doubles with the capacity's windows. The script decides
// the token each step favours (by "cur_len"), so a test can have 6561 or 6562 sampled on cue,
// or lay out the logits of a step itself. A whole model folder adds the tables, a voice and a
// byte-level tokenizer whose ids are the text's UTF-8 bytes.

#include <filesystem>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "QuenvoxChatterboxTests/ChatterboxModelDoubles.hpp"
#include "Quenvox/ChatterboxNanoOutputCapacity.hpp"
#include "Quenvox/TTS/Chatterbox/Nano/ChatterboxNanoConfig.hpp"

namespace chatterboxnanotest {

struct NanoScript : chatterboxtest::ModelScript {
  // The logits of a step as (index, value) pairs, all others 0; when unset the favoured token
  // of tokenAt gets peakLogit.
  std::function<std::vector<std::pair<int, float>>(int step)> logitsAt;
  bool decodeWithoutLogits = false;
};

// The published geometry but 8 wide, with two layers of one 4-wide head and 300 text rows.
quenvox::ChatterboxNanoConfig smallNanoConfig();

inline constexpr int nanoCondRows = 10;

// The four bundles of `capacity` in `folder`, answering as `script` says.
void writeNanoModelDoubles(const std::filesystem::path& folder, const quenvox::ChatterboxNanoConfig& config,
                           quenvox::ChatterboxNanoOutputCapacity capacity, std::shared_ptr<NanoScript> script);

// The bundles of the given capacities, the tables (row r of either table holds r + c / 16),
// the default voice (`nanoCondRows` conditioning rows, `promptTokens` prompt tokens 100, 101,
// ...) and the tokenizer files.
void writeNanoModelFolder(const std::filesystem::path& folder, const quenvox::ChatterboxNanoConfig& config,
                          std::shared_ptr<NanoScript> script, int promptTokens = 3,
                          std::vector<quenvox::ChatterboxNanoOutputCapacity> capacities = {
                              quenvox::ChatterboxNanoOutputCapacity::standard});

// A script favouring the tokens in order, then the stop token.
std::shared_ptr<NanoScript> nanoScriptOf(std::vector<int> tokens);

}  // namespace chatterboxnanotest

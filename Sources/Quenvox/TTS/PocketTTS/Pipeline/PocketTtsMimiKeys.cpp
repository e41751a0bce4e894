/*
 * Reads the Mimi decoder's description to pick its audio output and pair each streaming-state
 * input with the output that feeds it back. Outputs named like an input pair with it directly; the
 * rest are grouped by shape, ordered by trailing number and handed out in canonical state order,
 * one per input of that shape.
 */
#include "Quenvox/TTS/PocketTTS/Pipeline/PocketTtsMimiKeys.hpp"

#include <deque>

#include "Quenvox/TTS/PocketTTS/Pipeline/PocketTtsLayerKeys.hpp"

namespace quenvox::pockettts {

namespace {

// Formats a shape for error text, e.g. {1, 1, 1920} becomes "[1, 1, 1920]".
std::string mimiShapeText(const std::vector<std::int64_t>& shape) {
  std::string text = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + std::to_string(shape[i]);
  return text + "]";
}

}  // namespace

PocketTtsMimiKeys::DiscoveryError PocketTtsMimiKeys::DiscoveryError::unmatchedStateInput(
    std::string name, const std::vector<std::int64_t>& shape) {
  return {Kind::unmatchedStateInput,
          "PocketTTS Mimi decoder: no output of shape " + mimiShapeText(shape) + " for state input '" + name + "'"};
}

PocketTtsMimiKeys::DiscoveryError PocketTtsMimiKeys::DiscoveryError::missingAudioOutput() {
  return {Kind::missingAudioOutput, "PocketTTS Mimi decoder is missing a [1, 1, 1920] audio output"};
}

const std::vector<std::string>& PocketTtsMimiKeys::canonicalStateOrder() {
  static const std::vector<std::string> order{
      "upsample_partial", "attn0_cache",      "attn0_offset",     "attn1_cache",      "attn1_offset",
      "conv0_prev",       "conv0_first",      "convtr0_partial",  "res0_conv0_prev",  "res0_conv0_first",
      "res0_conv1_prev",  "res0_conv1_first", "convtr1_partial",  "res1_conv0_prev",  "res1_conv0_first",
      "res1_conv1_prev",  "res1_conv1_first", "convtr2_partial",  "res2_conv0_prev",  "res2_conv0_first",
      "res2_conv1_prev",  "res2_conv1_first", "conv_final_prev",  "conv_final_first"};
  return order;
}

PocketTtsMimiKeys PocketTtsMimiKeys::discover(const platform::MLModel& model) {
  const auto& description = model.modelDescription();
  PocketTtsMimiKeys keys;
  bool foundAudio = false;
  for (const auto& [name, output] : description.outputDescriptionsByName) {
    // The first output in iteration order with this shape is the audio; any other output of that
    // shape stays a state candidate.
    if (output.multiArrayConstraint && output.multiArrayConstraint->shape == std::vector<std::int64_t>{1, 1, 1920}) {
      keys.audioOutput = name;
      foundAudio = true;
      break;
    }
  }
  if (!foundAudio) throw DiscoveryError::missingAudioOutput();
  // "latent" is excluded; every other array input counts as state.
  for (const auto& [name, input] : description.inputDescriptionsByName) {
    if (name != "latent" && input.multiArrayConstraint) keys.stateShapes.emplace(name, input.multiArrayConstraint->shape);
  }
  std::map<std::string, std::string> directPartners;
  std::map<std::vector<std::int64_t>, std::vector<std::string>> buckets;
  for (const auto& [name, output] : description.outputDescriptionsByName) {
    if (name == keys.audioOutput) continue;
    if (keys.stateShapes.count(name)) directPartners.emplace(name, name);
    else if (output.multiArrayConstraint) buckets[output.multiArrayConstraint->shape].push_back(name);
  }
  std::map<std::vector<std::int64_t>, std::deque<std::string>> queues;
  for (auto& [shape, names] : buckets) {
    PocketTtsLayerKeys::sortByNumber(names, &PocketTtsLayerKeys::trailingNumber);
    queues.emplace(shape, std::deque<std::string>(names.begin(), names.end()));
  }
  // If attn0_cache and attn1_cache share a shape whose only unpaired outputs are "var_30" and
  // "var_12", sorting gives var_12 then var_30, so attn0_cache gets var_12 and attn1_cache gets
  // var_30. Inputs missing from the canonical list get no pair.
  for (const auto& name : canonicalStateOrder()) {
    const auto shape = keys.stateShapes.find(name);
    if (shape == keys.stateShapes.end()) continue;
    if (const auto direct = directPartners.find(name); direct != directPartners.end()) {
      keys.stateMapping.push_back({name, direct->second});
      continue;
    }
    auto queue = queues.find(shape->second);
    // A shape with more state inputs than unpaired outputs throws here rather than leaving a state
    // unpaired.
    if (queue == queues.end() || queue->second.empty()) throw DiscoveryError::unmatchedStateInput(name, shape->second);
    keys.stateMapping.push_back({name, queue->second.front()});
    queue->second.pop_front();
  }
  return keys;
}

}  // namespace quenvox::pockettts

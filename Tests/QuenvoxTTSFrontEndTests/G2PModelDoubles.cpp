/*
 * Builds doubles of the English and multilingual grapheme-to-phoneme encoders and decoders as
 * model bundles in a folder, each with a function standing in for prediction. Encoders record
 * their inputs in a shared Recorder and return zero hidden states of shape [1, L, 2]. Decoders
 * record each call's ids and masks, then answer through logitsFor, whose last logits row comes
 * from a LastRow script. Recorder fields are written under its mutex, while inFlight and
 * overlapped are atomics updated outside it, so a test can see two predictions running at once.
 * Any injected fault switches to the faulty bundle writer.
 */
#include "G2PModelDoubles.hpp"

#include <chrono>
#include <thread>

#include "Platform/NeuralRuntime/MLMultiArray.hpp"
#include "Quenvox/ModelNamesSynthesis.hpp"

namespace g2ptest {

using platform::FunctionModelCall;
using platform::MLFeatureValue;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;
using testsupport::arrayFeature;
namespace names = quenvox::ModelNames;

namespace {

// Copies every element through value(i), flattening the array in index order and narrowing each
// value to int32.
std::vector<std::int32_t> int32Values(const MLMultiArray& array) {
  std::vector<std::int32_t> values(static_cast<std::size_t>(array.count()));
  for (std::int64_t i = 0; i < array.count(); ++i) values[static_cast<std::size_t>(i)] = static_cast<std::int32_t>(array.value(i));
  return values;
}

// [1, L, 2] of zeros, one row per input id.
std::map<std::string, MLFeatureValue> hiddenStates(const std::string& name, const MLMultiArray& ids) {
  // L is read from dimension 1 of the ids, so the hidden states always match the input length;
  // they are float32 although the ids are int32.
  return {{name, MLFeatureValue(MLMultiArray::make({1, ids.shape()[1], 2}, MLMultiArrayDataType::float32))}};
}

std::filesystem::path writeDouble(const std::filesystem::path& folder, std::string_view name,
                                  std::vector<platform::MLFeatureDescription> inputs,
                                  std::vector<platform::MLFeatureDescription> outputs, platform::ModelFunction function,
                                  const testsupport::InjectedFaults& faults) {
  // Any one of the three fault settings is enough; a default InjectedFaults writes a normal
  // bundle.
  const bool faulty = faults.loadFailure || faults.predictionFailure || faults.failAfterPredictions;
  if (faulty) return testsupport::writeFaultyBundle(folder, std::string(name), inputs, outputs, function, faults);
  return testsupport::writeBundle(folder, std::string(name), inputs, outputs, function);
}

// Logits [1, n, V] whose last row the script gives; the rows before it are zeros.
std::map<std::string, MLFeatureValue> logitsFor(const FunctionModelCall& call, Recorder& recorder, const LastRow& lastRow,
                                                const std::shared_ptr<MLMultiArray>& ids) {
  // fetch_add returns the earlier count. A nonzero count means another prediction is inside this
  // function at the same time, so overlapped latches true and is never cleared here.
  if (recorder.inFlight.fetch_add(1) > 0) recorder.overlapped = true;
  // The 200-microsecond pause widens the window in which concurrent calls would overlap, so
  // serialisation by the caller can be seen.
  std::this_thread::sleep_for(std::chrono::microseconds(200));
  (void)call;
  // n is the number of decoder ids so far. The script's row length sets V, so an empty row gives
  // an array of shape [1, n, 0].
  const std::int64_t n = ids->shape()[1];
  const std::vector<float> row = lastRow(n);
  const auto size = static_cast<std::int64_t>(row.size());
  auto logits = MLMultiArray::make({1, n, size}, MLMultiArrayDataType::float32);
  auto* values = static_cast<float*>(logits->dataPointer());
  // Only the last row's slot, starting at (n - 1) * V, is written; for n = 3 and V = 12 that is
  // elements 24 to 35.
  std::copy(row.begin(), row.end(), values + (n - 1) * size);
  recorder.inFlight.fetch_sub(1);
  return {{"logits", MLFeatureValue(logits)}};
}

}  // namespace

std::vector<float> oneHot(std::int64_t size, std::int64_t id) {
  std::vector<float> row(static_cast<std::size_t>(size), 0.0f);
  row[static_cast<std::size_t>(id)] = 1.0f;
  return row;
}

// The lambda copies ids by value. At decoder length n it picks ids[n - 1], so the first call (n =
// 1, the start id alone) picks ids[0]. For ids {5, 7} and end 2, calls with n = 1, 2, 3 choose 5,
// 7, 2.
LastRow scripted(std::vector<std::int64_t> ids, std::int64_t endId, std::int64_t size) {
  return [=](std::int64_t n) {
    // For n = 0 the unsigned step wraps to its maximum, which is past every script, so endId is
    // chosen.
    const auto step = static_cast<std::size_t>(n - 1);
    return oneHot(size, step < ids.size() ? ids[step] : endId);
  };
}

void writeEnglishEncoder(const std::filesystem::path& folder, std::shared_ptr<Recorder> recorder,
                         testsupport::InjectedFaults faults) {
  writeDouble(folder, names::G2P::encoderFile, {arrayFeature("input_ids", {1, -1}, MLMultiArrayDataType::int32)},
              {arrayFeature("encoder_hidden_states", {1, -1, 2})},
              [recorder](const FunctionModelCall& call) {
                const auto ids = call.input("input_ids");
                // encoderIds is replaced, not appended to, so it holds only the latest encoder
                // call.
                std::lock_guard guard(recorder->lock);
                recorder->encoderIds = int32Values(*ids);
                return hiddenStates("encoder_hidden_states", *ids);
              },
              faults);
}

void writeEnglishDecoder(const std::filesystem::path& folder, std::shared_ptr<Recorder> recorder, LastRow lastRow,
                         testsupport::InjectedFaults faults) {
  // The English decoder takes ids, hidden states, position ids and a causal mask. decoderIds grows
  // by one entry per call, while positions and mask keep only the latest call.
  writeDouble(folder, names::G2P::decoderFile,
              {arrayFeature("decoder_input_ids", {1, -1}, MLMultiArrayDataType::int32),
               arrayFeature("encoder_hidden_states", {1, -1, 2}),
               arrayFeature("position_ids", {1, -1}, MLMultiArrayDataType::int32),
               arrayFeature("causal_mask", {1, -1, -1})},
              {arrayFeature("logits", {1, -1, -1})},
              [recorder, lastRow](const FunctionModelCall& call) {
                const auto ids = call.input("decoder_input_ids");
                {
                  std::lock_guard guard(recorder->lock);
                  ++recorder->decoderCalls;
                  recorder->decoderIds.push_back(int32Values(*ids));
                  recorder->lastPositions = int32Values(*call.input("position_ids"));
                  const auto mask = call.input("causal_mask");
                  recorder->lastMask.clear();
                  // The [1, n, n] mask is flattened into floats, so five decoder ids give 25
                  // entries.
                  for (std::int64_t i = 0; i < mask->count(); ++i) recorder->lastMask.push_back(static_cast<float>(mask->value(i)));
                }
                return logitsFor(call, *recorder, lastRow, ids);
              },
              faults);
}

void writeMultilingualEncoder(const std::filesystem::path& folder, std::shared_ptr<Recorder> recorder,
                              testsupport::InjectedFaults faults) {
  // The multilingual encoder adds an int32 attention_mask input and names its output
  // last_hidden_state.
  writeDouble(folder, names::MultilingualG2P::encoderFile,
              {arrayFeature("input_ids", {1, -1}, MLMultiArrayDataType::int32),
               arrayFeature("attention_mask", {1, -1}, MLMultiArrayDataType::int32)},
              {arrayFeature("last_hidden_state", {1, -1, 2})},
              [recorder](const FunctionModelCall& call) {
                const auto ids = call.input("input_ids");
                std::lock_guard guard(recorder->lock);
                recorder->encoderIds = int32Values(*ids);
                recorder->encoderMask = int32Values(*call.input("attention_mask"));
                return hiddenStates("last_hidden_state", *ids);
              },
              faults);
}

void writeMultilingualDecoder(const std::filesystem::path& folder, std::shared_ptr<Recorder> recorder, LastRow lastRow,
                              testsupport::InjectedFaults faults) {
  // The multilingual decoder takes an encoder attention mask instead of position ids and a causal
  // mask, and records it in lastEncoderMask.
  writeDouble(folder, names::MultilingualG2P::decoderFile,
              {arrayFeature("decoder_input_ids", {1, -1}, MLMultiArrayDataType::int32),
               arrayFeature("encoder_hidden_states", {1, -1, 2}),
               arrayFeature("encoder_attention_mask", {1, -1}, MLMultiArrayDataType::int32)},
              {arrayFeature("logits", {1, -1, -1})},
              [recorder, lastRow](const FunctionModelCall& call) {
                const auto ids = call.input("decoder_input_ids");
                {
                  std::lock_guard guard(recorder->lock);
                  ++recorder->decoderCalls;
                  recorder->decoderIds.push_back(int32Values(*ids));
                  recorder->lastEncoderMask = int32Values(*call.input("encoder_attention_mask"));
                }
                return logitsFor(call, *recorder, lastRow, ids);
              },
              faults);
}

}  // namespace g2ptest

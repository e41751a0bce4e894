/*
 * Writes test-double model bundles for the end-of-utterance streaming engine: the encoder, a fused
 * prediction-and-joint network, and a full set that adds decoder, joint and vocabulary. Each
 * bundle pairs input and output feature descriptions with a callback that computes outputs from
 * the call's inputs. The encoder advances the incoming cache length by the decoded frame count and
 * returns it as the new length. With loopsBackFresh it also marks its cache outputs with that new
 * length and checks that incoming caches carry the marker for the length they arrive with, so a
 * caller that feeds the outputs back passes the check.
 */
#include "Support/Streaming/EouModelDoubles.hpp"

#include <cmath>
#include <tuple>

#include "Quenvox/ASR/Parakeet/Streaming/EOU/StreamingEouTable.hpp"
#include "Quenvox/ModelNames.hpp"
#include "Support/BundleBuilder.hpp"

namespace testsupport {

namespace fs = std::filesystem;
namespace eou = quenvox::StreamingEouTable;
using namespace streamingdoubles;

// The pre-cache width follows the chosen chunk size, while the other cache shapes come from the
// engine's table.
fs::path writeEouEncoder(const fs::path& folder, EouEncoderOptions options) {
  const auto preCache = quenvox::preCacheSize(options.size);
  const Shape preShape{1, eou::melBands, preCache};
  const Shape channel(eou::channelCacheShape.begin(), eou::channelCacheShape.end());
  const Shape time(eou::timeCacheShape.begin(), eou::timeCacheShape.end());
  std::vector<platform::MLFeatureDescription> outputs;
  for (const auto& [name, shape, type] : std::vector<std::tuple<std::string, Shape, MLMultiArrayDataType>>{
           {eou::encodedOutput, {1, options.hiddenSize, -1}, f32},
           {eou::newPreCache, preShape, f32},
           {eou::newCacheLastChannel, channel, f32},
           {eou::newCacheLastTime, time, f32},
           {eou::newCacheLastChannelLen, {1}, i32}}) {
    // Outputs named in omittedOutputs are left out of the declared outputs here and erased from
    // each call's result below, so declaration and answer agree.
    if (!options.omittedOutputs.contains(name)) outputs.push_back(arrayFeature(name, shape, type));
  }
  return writeBundle(
      folder, std::string(quenvox::ModelNames::ParakeetEOU::encoderFile),
      {arrayFeature(eou::audioSignal, {1, eou::melBands, -1}), arrayFeature(eou::audioLength, {1}, i32),
       arrayFeature(eou::preCache, preShape), arrayFeature(eou::cacheLastChannel, channel),
       arrayFeature(eou::cacheLastTime, time), arrayFeature(eou::cacheLastChannelLen, {1}, i32)},
      outputs, [options, preShape, channel, time](const FunctionModelCall& call) {
        const ModelTimer timer;
        // The incoming cache length, rounded from the array's value, is both the recorded position
        // and the base of the next length.
        const auto length = std::llround(call.input(eou::cacheLastChannelLen)->value(0));
        record(options.probe, *call.input(eou::audioSignal), std::llround(call.input(eou::audioLength)->value(0)), length);
        const std::int64_t decoded = quenvox::validOutputLen(options.size);
        // For example, with 2 decoded frames and an incoming length of 4, the new length is 6 and
        // encoded_output holds 3 frames under the default single extra frame.
        const std::int64_t next = length + decoded;
        Outputs result{
            {eou::encodedOutput,
             MLFeatureValue(numberedFrames(options.hiddenSize, decoded + options.extraFrames, length, false))},
            {eou::newCacheLastChannelLen, MLFeatureValue(filled({1}, i32, static_cast<double>(next)))}};
        // Each cache output is marked with the new length, so the next call, which receives that
        // length, finds the marker it checks for.
        if (options.loopsBackFresh) {
          requireMarker(*call.input(eou::preCache), length, eou::preCache);
          requireMarker(*call.input(eou::cacheLastChannel), length, eou::cacheLastChannel);
          requireMarker(*call.input(eou::cacheLastTime), length, eou::cacheLastTime);
          result.emplace(eou::newPreCache, MLFeatureValue(marked(preShape, static_cast<double>(next))));
          result.emplace(eou::newCacheLastChannel, MLFeatureValue(marked(channel, static_cast<double>(next))));
          result.emplace(eou::newCacheLastTime, MLFeatureValue(marked(time, static_cast<double>(next))));
        } else {
          // Here the very input arrays are handed back, with no check and no new allocation.
          result.emplace(eou::newPreCache, MLFeatureValue(call.input(eou::preCache)));
          result.emplace(eou::newCacheLastChannel, MLFeatureValue(call.input(eou::cacheLastChannel)));
          result.emplace(eou::newCacheLastTime, MLFeatureValue(call.input(eou::cacheLastTime)));
        }
        // Both branches emplace every output, so omitted ones are removed only at the end.
        for (const auto& omitted : options.omittedOutputs) result.erase(omitted);
        return result;
      });
}

// Produces the token the script picks for the encoder step's uniform value and the input token,
// adds 1 to every element of the incoming hidden state, and fills the cell state with the input
// token.
fs::path writeEouFusedDecoderJoint(const fs::path& folder, JointScript script, std::int64_t hiddenSize) {
  const Shape state{eou::layers, 1, eou::hiddenSize};
  return writeBundle(
      folder, std::string(eou::fusedDecoderJointFile),
      {arrayFeature(eou::targets, {1, 1}, i32), arrayFeature(eou::hiddenIn, state), arrayFeature(eou::cellIn, state),
       arrayFeature(eou::encoderStep, {1, hiddenSize, 1})},
      {arrayFeature(eou::tokenId, {1, 1, 1}, i32), arrayFeature(eou::hiddenOut, state),
       arrayFeature(eou::cellOut, state)},
      [script = std::move(script), state](const FunctionModelCall& call) {
        const ModelTimer timer;
        const auto token = std::llround(call.input(eou::targets)->value(0));
        const auto frame = uniformValue(*call.input(eou::encoderStep), eou::encoderStep);
        const auto hiddenIn = call.input(eou::hiddenIn);
        auto hidden = MLMultiArray::make(state, f32);
        // Starting from zeros, three looped calls leave every hidden element at 3, which lets a
        // test count calls through the state.
        for (std::int64_t i = 0; i < hidden->count(); ++i) hidden->setValue(i, hiddenIn->value(i) + 1);
        return Outputs{{eou::tokenId, MLFeatureValue(filled({1, 1, 1}, i32, static_cast<double>(script(frame, token).token)))},
                       {eou::hiddenOut, MLFeatureValue(hidden)},
                       {eou::cellOut, MLFeatureValue(filled(state, f32, static_cast<double>(token)))}};
      });
}

// The joint is written without its token_prob and duration outputs, and the fused bundle is
// written only when a fused script is set.
void writeEouModelSet(const fs::path& folder, JointScript script, EouModelSetOptions options) {
  namespace names = quenvox::ModelNames::ParakeetEOU;
  writeEouEncoder(folder, options.encoder);
  writeParakeetDecoder(folder, std::string(names::decoderFile),
                       {.layers = eou::layers, .projectionShape = options.decoderProjectionShape});
  writeParakeetJoint(folder, std::move(script), std::string(names::jointFile),
                     {.hiddenSize = options.encoder.hiddenSize, .omittedOutputs = {"token_prob", "duration"}});
  if (options.fusedScript) writeEouFusedDecoderJoint(folder, options.fusedScript, options.encoder.hiddenSize);
  writeTokenVocabulary(folder / names::vocab, options.vocabularySize);
}

}  // namespace testsupport

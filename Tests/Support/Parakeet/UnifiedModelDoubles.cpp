/*
 * Writes the unified model set into a folder by reusing the Parakeet doubles under the unified
 * file names: the encoder, the decoder, the joint, then the vocabulary. Without a script the joint
 * answers the blank at every step, and the vocabulary holds exactly the ids below the blank.
 */
#include "Support/Parakeet/UnifiedModelDoubles.hpp"

#include <nlohmann/json.hpp>

#include "Quenvox/ModelNamesRecognition.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace testsupport {

namespace names = quenvox::ModelNames::ParakeetUnified;

// Keys are decimal ids, so count 3 gives {"0":"▁t0","1":"▁t1","2":"▁t2"}; the JSON object orders
// its keys as strings, so "10" comes before "2".
std::string unifiedVocabularyJSON(std::int64_t count) {
  nlohmann::json vocabulary = nlohmann::json::object();
  for (std::int64_t id = 0; id < count; ++id) vocabulary[std::to_string(id)] = "\u2581t" + std::to_string(id);
  return vocabulary.dump();
}

void writeUnifiedModelSet(const std::filesystem::path& folder, JointScript script, UnifiedModelSetOptions options) {
  const std::int64_t blank = options.config.blankIdx;
  const std::string encoder = options.offline
                                  ? names::offlineEncoderFile(options.precision)
                                  : names::streamingEncoderFile(options.precision, options.config.contextSuffix());
  writeParakeetEncoder(folder, encoder, options.hiddenSize, EncoderLayout::hiddenFirst, options.probe);
  writeParakeetDecoder(folder, std::string(names::decoderFile), {.layers = options.config.decoderLayers});
  if (!script) script = [blank](std::int64_t, std::int64_t) { return JointDecision{.token = blank}; };
  auto joint = options.joint;
  // The joint's hidden size is always taken from the options, so it matches the encoder's whatever
  // options.joint says.
  joint.hiddenSize = options.hiddenSize;
  // "duration" is added to whatever options.joint omits, so the unified joint never has that
  // output.
  joint.omittedOutputs.insert("duration");
  writeParakeetJoint(folder, std::move(script), std::string(names::jointDecisionFile), joint);
  // Pieces 0 to blank - 1; the blank id itself gets no piece.
  writeFile(folder / std::string(names::vocab), unifiedVocabularyJSON(blank));
}

}  // namespace testsupport

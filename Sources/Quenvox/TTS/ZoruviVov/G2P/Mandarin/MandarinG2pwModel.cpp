/*
 * Runs the g2pW classifier over the polyphone targets of one sentence. disambiguate encodes the
 * characters once with the tokenizer. Each target that lies inside the sentence, survives the
 * length limit and has catalogue candidates then gets one runOne call, which packs the encoding
 * and the target's token position into four int32 inputs, runs the model and flattens "logits".
 * The best-scoring of that character's own candidates is mapped to its Bopomofo label.
 * makeInt32Array and flatten convert between vectors and the runtime's arrays. All fields are
 * read-only.
 */
#include "Quenvox/TTS/ZoruviVov/G2P/Mandarin/MandarinG2pwModel.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "Platform/NeuralRuntime/MLDictionaryFeatureProvider.hpp"
#include "Platform/NeuralRuntime/MLModel.hpp"
#include "Platform/NeuralRuntime/MLMultiArray.hpp"

namespace quenvox {

// Both kinds return inside the switch; the empty string after it only answers a kind_ outside the
// enum.
std::string MandarinG2pwModel::InferenceError::localizedDescription() const {
  switch (kind_) {
    case Kind::missingOutput: return "g2pW model output '" + text_ + "' is missing";
    case Kind::shapeMismatch: return "g2pW shape mismatch: " + text_;
  }
  return {};
}

MandarinG2pwModel::MandarinG2pwModel(std::shared_ptr<platform::MLModel> model, MandarinBertTokenizer tokenizer,
                                     MandarinPolyphoneCatalog catalog, std::int64_t maxLength)
    : model_(std::move(model)), tokenizer_(std::move(tokenizer)), catalog_(std::move(catalog)), maxLength_(maxLength) {}

MandarinG2pwModel::~MandarinG2pwModel() = default;

std::map<std::int64_t, std::string> MandarinG2pwModel::disambiguate(const std::vector<std::string_view>& chars,
                                                                    const std::vector<std::int64_t>& targets) const {
  std::map<std::int64_t, std::string> chosen;
  // With no targets the tokenizer and the model are never called.
  if (targets.empty()) return chosen;
  // One encoding serves every target; only target_position changes between predictions.
  const auto encoded = tokenizer_.encode(chars, maxLength_);
  // An index past tokenPositionForChar is a character the maxLength_ cut removed from the
  // encoding, so it has no token to score.
  for (const std::int64_t target : targets) {
    if (target < 0 || target >= static_cast<std::int64_t>(chars.size()) ||
        target >= static_cast<std::int64_t>(encoded.tokenPositionForChar.size())) {
      continue;
    }
    const auto* candidates = catalog_.candidates(chars[static_cast<std::size_t>(target)]);
    // A character with no candidates gets no entry and costs no prediction.
    if (!candidates || candidates->empty()) continue;
    const auto scores = runOne(encoded, encoded.tokenPositionForChar[static_cast<std::size_t>(target)]);
    // Only this character's readings compete; a tie keeps the earlier one.
    std::int64_t choice = candidates->front();
    // Starting at minus infinity lets the first in-range candidate win even with a very negative
    // score. Candidates indexing past the logits are passed over; if all are, the first candidate
    // stands.
    float best = -std::numeric_limits<float>::infinity();
    for (const std::int64_t candidate : *candidates) {
      if (candidate >= 0 && candidate < static_cast<std::int64_t>(scores.size()) &&
          scores[static_cast<std::size_t>(candidate)] > best) {
        best = scores[static_cast<std::size_t>(candidate)];
        choice = candidate;
      }
    }
    // A chosen index with no catalogue label leaves the target without an entry, although its
    // prediction was run.
    if (auto label = catalog_.bopomofo(choice)) chosen[target] = std::move(*label);
  }
  return chosen;
}

std::vector<float> MandarinG2pwModel::runOne(const MandarinBertTokenizer::Encoded& encoded,
                                             std::int64_t targetPosition) const {
  // Shape [1, L], where L is the encoded length. The three sequence arrays must each hold L values
  // or makeInt32Array throws shapeMismatch.
  const std::vector<std::int64_t> sequence{1, static_cast<std::int64_t>(encoded.inputIds.size())};
  const platform::MLDictionaryFeatureProvider input({
      {"input_ids", platform::MLFeatureValue(makeInt32Array(encoded.inputIds, sequence))},
      {"attention_mask", platform::MLFeatureValue(makeInt32Array(encoded.attentionMask, sequence))},
      {"token_type_ids", platform::MLFeatureValue(makeInt32Array(encoded.tokenTypeIds, sequence))},
      {"target_position", platform::MLFeatureValue(makeInt32Array({static_cast<std::int32_t>(targetPosition)}, {1}))},
  });
  const auto output = model_->prediction(input);
  // An empty prediction result, an absent "logits" feature, or one that is not a multi-array all
  // end in the same missingOutput error.
  const auto logits = output ? output->featureValue("logits") : std::nullopt;
  const auto array = logits ? logits->multiArrayValue() : nullptr;
  if (!array) throw InferenceError::missingOutput("logits");
  return flatten(*array);
}

std::shared_ptr<platform::MLMultiArray> MandarinG2pwModel::makeInt32Array(const std::vector<std::int32_t>& values,
                                                                          const std::vector<std::int64_t>& shape) {
  auto array = platform::MLMultiArray::make(shape, platform::MLMultiArrayDataType::int32);
  // Checking the count first means the copy writes exactly count() elements. For example, shape
  // {1, 128} needs 128 values.
  if (array->count() != static_cast<std::int64_t>(values.size())) {
    throw InferenceError::shapeMismatch(fmt::format("expected {} elements for shape [{}], got {}", array->count(),
                                                    fmt::join(shape, ", "), values.size()));
  }
  std::copy(values.begin(), values.end(), static_cast<std::int32_t*>(array->dataPointer()));
  return array;
}

std::vector<float> MandarinG2pwModel::flatten(const platform::MLMultiArray& array) {
  std::vector<float> values(static_cast<std::size_t>(array.count()));
  // Fast path: contiguous float32 data is copied straight from the origin offset. Any other type
  // or layout is read element by element through value(index).
  if (array.dataType() == platform::MLMultiArrayDataType::float32 && array.isContiguous()) {
    const auto* data = static_cast<const float*>(array.dataPointer()) + array.originOffset();
    std::copy(data, data + array.count(), values.begin());
    return values;
  }
  for (std::int64_t index = 0; index < array.count(); ++index) {
    values[static_cast<std::size_t>(index)] = static_cast<float>(array.value(index));
  }
  return values;
}

}  // namespace quenvox

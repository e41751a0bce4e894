#pragma once

// The g2pW polyphone classifier: a BERT-style model that scores every catalogue label at one
// character of a sentence. A sentence is encoded once per call; each target costs one
// prediction over the fixed length, and the best-scoring of that character's own candidates
// wins. Fields never change, so calls may run on any threads at once.
//
//   "input_ids", "attention_mask", "token_type_ids"  int32 [1, L]
//   "target_position"                                int32 [1]     token index of the target
//   -> "logits"  any element type, read flat: entry k scores label k

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Core/Error.hpp"
#include "Quenvox/TTS/ZoruviVov/G2P/Mandarin/MandarinBertTokenizer.hpp"
#include "Quenvox/TTS/ZoruviVov/G2P/Mandarin/MandarinPolyphoneCatalog.hpp"

namespace platform {
class MLModel;
class MLMultiArray;
}  // namespace platform

namespace quenvox {

class MandarinG2pwModel {
 public:
  class InferenceError : public platform::Error {
   public:
    enum class Kind { missingOutput, shapeMismatch };
    static InferenceError missingOutput(std::string name) { return InferenceError(Kind::missingOutput, std::move(name)); }
    static InferenceError shapeMismatch(std::string detail) { return InferenceError(Kind::shapeMismatch, std::move(detail)); }
    Kind kind() const { return kind_; }
    // The output name, or the detail.
    const std::string& text() const { return text_; }
    std::string localizedDescription() const override;

   private:
    InferenceError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
    Kind kind_;
    std::string text_;
  };

  MandarinG2pwModel(std::shared_ptr<platform::MLModel> model, MandarinBertTokenizer tokenizer,
                    MandarinPolyphoneCatalog catalog, std::int64_t maxLength);
  ~MandarinG2pwModel();

  // The chosen label (Bopomofo with its tone mark) by character index. Targets outside the
  // sentence, cut off by the length limit or not in the catalogue get no entry and cost no
  // prediction. The first failure of a prediction ends the call with the runtime's error or
  // InferenceError; labels found before it are not returned.
  std::map<std::int64_t, std::string> disambiguate(const std::vector<std::string_view>& chars,
                                                   const std::vector<std::int64_t>& targets) const;

  const MandarinBertTokenizer& tokenizer() const { return tokenizer_; }
  const MandarinPolyphoneCatalog& catalog() const { return catalog_; }
  std::int64_t maxLength() const { return maxLength_; }

  // An int32 array of that shape holding the values; shapeMismatch when the counts differ.
  static std::shared_ptr<platform::MLMultiArray> makeInt32Array(const std::vector<std::int32_t>& values,
                                                                const std::vector<std::int64_t>& shape);
  // Every element in row-major order as float, whatever the element type and strides.
  static std::vector<float> flatten(const platform::MLMultiArray& array);

 private:
  std::vector<float> runOne(const MandarinBertTokenizer::Encoded& encoded, std::int64_t targetPosition) const;

  const std::shared_ptr<platform::MLModel> model_;
  const MandarinBertTokenizer tokenizer_;
  const MandarinPolyphoneCatalog catalog_;
  const std::int64_t maxLength_;
};

}  // namespace quenvox

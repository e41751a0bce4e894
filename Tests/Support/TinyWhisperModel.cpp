#include "Support/TinyWhisperModel.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "Support/ByteBuffer.hpp"

namespace testsupport {
namespace {

constexpr uint32_t kMagic = 0x67676d6c;  // "ggml"
constexpr int32_t kFtypeF16 = 1;         // big matrices f16, everything else f32
constexpr int32_t kFftBins = 201;        // 400-sample frames: bins 0 to Nyquist
constexpr int32_t kEndOfText = 50256;    // the first special token of the English-only layout
constexpr int32_t kF32 = 0;
constexpr int32_t kF16 = 1;

// IEEE half precision, rounded to nearest even; the small weights here never overflow it.
uint16_t toHalf(float value) {
  const uint32_t bits = std::bit_cast<uint32_t>(value);
  const auto sign = static_cast<uint16_t>((bits >> 16) & 0x8000u);
  const float magnitude = std::fabs(value);
  if (magnitude < 6.103515625e-05f) {  // below the smallest normal half: a multiple of 2^-24
    return static_cast<uint16_t>(sign | static_cast<uint16_t>(std::nearbyint(magnitude * 16777216.0f)));
  }
  const uint32_t exponent = ((bits >> 23) & 0xffu) - 127u + 15u;
  uint32_t half = (exponent << 10) | ((bits >> 13) & 0x3ffu);
  const uint32_t rest = bits & 0x1fffu;
  if (rest > 0x1000u || (rest == 0x1000u && (half & 1u))) ++half;  // a carry rounds the exponent up
  return static_cast<uint16_t>(sign | half);
}

class ModelWriter {
 public:
  explicit ModelWriter(uint32_t seed) : random_(seed) {}

  ByteBuffer& out() { return out_; }

  // One tensor record: dims, name length, element type, shape (fastest dimension first), the
  // name, the data. Kind: random f16, random f32, or layer-norm gains of 1.
  enum class Fill { randomF16, randomF32, ones };
  void tensor(const std::string& name, const std::vector<int32_t>& shape, Fill fill) {
    out_.put(static_cast<int32_t>(shape.size()));
    out_.put(static_cast<int32_t>(name.size()));
    out_.put(fill == Fill::randomF16 ? kF16 : kF32);
    int64_t count = 1;
    for (int32_t d : shape) {
      out_.put(d);
      count *= d;
    }
    out_.putBytes(name);
    for (int64_t i = 0; i < count; ++i) {
      switch (fill) {
        case Fill::randomF16: out_.put(toHalf(weight_(random_))); break;
        case Fill::randomF32: out_.put(weight_(random_)); break;
        case Fill::ones: out_.put(1.0f); break;
      }
    }
  }

  float uniform() { return unit_(random_); }

 private:
  ByteBuffer out_;
  std::mt19937 random_;
  std::normal_distribution<float> weight_{0.0f, 0.2f};
  std::uniform_real_distribution<float> unit_{0.0f, 0.01f};
};

// The blocks of encoder and decoder share these tensors; `attention` is "attn" or "cross_attn".
void attentionTensors(ModelWriter& w, const std::string& block, const std::string& attention, int32_t n) {
  using Fill = ModelWriter::Fill;
  w.tensor(block + attention + "_ln.weight", {n}, Fill::ones);
  w.tensor(block + attention + "_ln.bias", {n}, Fill::randomF32);
  w.tensor(block + attention + ".query.weight", {n, n}, Fill::randomF16);
  w.tensor(block + attention + ".query.bias", {n}, Fill::randomF32);
  w.tensor(block + attention + ".key.weight", {n, n}, Fill::randomF16);  // keys have no bias
  w.tensor(block + attention + ".value.weight", {n, n}, Fill::randomF16);
  w.tensor(block + attention + ".value.bias", {n}, Fill::randomF32);
  w.tensor(block + attention + ".out.weight", {n, n}, Fill::randomF16);
  w.tensor(block + attention + ".out.bias", {n}, Fill::randomF32);
}

void mlpTensors(ModelWriter& w, const std::string& block, int32_t n) {
  using Fill = ModelWriter::Fill;
  w.tensor(block + "mlp_ln.weight", {n}, Fill::ones);
  w.tensor(block + "mlp_ln.bias", {n}, Fill::randomF32);
  w.tensor(block + "mlp.0.weight", {n, 4 * n}, Fill::randomF16);
  w.tensor(block + "mlp.0.bias", {4 * n}, Fill::randomF32);
  w.tensor(block + "mlp.2.weight", {4 * n, n}, Fill::randomF16);
  w.tensor(block + "mlp.2.bias", {n}, Fill::randomF32);
}

}  // namespace

void TinyWhisperModel::write(const std::filesystem::path& file) const {
  using Fill = ModelWriter::Fill;
  ModelWriter w(seed);
  ByteBuffer& out = w.out();
  const int32_t n = width;

  out.put(kMagic);
  for (int32_t value : {vocabularySize, audioContext, n, heads, layers, textContext, n, heads, layers,
                        melBands, kFtypeF16}) {
    out.put(value);
  }

  // Mel filter bank: [melBands, 201] weights over the FFT bins.
  out.put(melBands);
  out.put(kFftBins);
  for (int32_t i = 0; i < melBands * kFftBins; ++i) out.put(w.uniform());

  // A few tokens of text; the loader names the ids up to vocabularySize itself ("[_EOT_]",
  // "[_extra_token_N]", ...). The single space must be there: decoding looks it up.
  std::vector<std::string> tokens = {"!", " ", " hello", " world", ".", ","};
  if (wordTokens) {
    static constexpr std::array<std::string_view, 8> words{" alpha", " bravo", " charlie", " delta",
                                                           " echo",  " foxtrot", " golf", " hotel"};
    for (int32_t id = static_cast<int32_t>(tokens.size()); id < std::min(kEndOfText, vocabularySize); ++id) {
      tokens.emplace_back(words[static_cast<std::size_t>(id) % words.size()]);
    }
  }
  out.put(static_cast<int32_t>(tokens.size()));
  for (const auto& token : tokens) {
    out.put(static_cast<uint32_t>(token.size()));
    out.putBytes(token);
  }

  w.tensor("encoder.positional_embedding", {n, audioContext}, Fill::randomF32);
  w.tensor("encoder.conv1.weight", {3, melBands, n}, Fill::randomF16);
  w.tensor("encoder.conv1.bias", {1, n}, Fill::randomF32);
  w.tensor("encoder.conv2.weight", {3, n, n}, Fill::randomF16);
  w.tensor("encoder.conv2.bias", {1, n}, Fill::randomF32);
  w.tensor("encoder.ln_post.weight", {n}, Fill::ones);
  w.tensor("encoder.ln_post.bias", {n}, Fill::randomF32);
  for (int32_t layer = 0; layer < layers; ++layer) {
    const std::string block = "encoder.blocks." + std::to_string(layer) + ".";
    attentionTensors(w, block, "attn", n);
    mlpTensors(w, block, n);
  }

  w.tensor("decoder.positional_embedding", {n, textContext}, Fill::randomF32);
  w.tensor("decoder.token_embedding.weight", {n, vocabularySize}, Fill::randomF16);
  w.tensor("decoder.ln.weight", {n}, Fill::ones);
  w.tensor("decoder.ln.bias", {n}, Fill::randomF32);
  for (int32_t layer = 0; layer < layers; ++layer) {
    const std::string block = "decoder.blocks." + std::to_string(layer) + ".";
    attentionTensors(w, block, "attn", n);
    attentionTensors(w, block, "cross_attn", n);
    mlpTensors(w, block, n);
  }
  out.writeTo(file);
}

}  // namespace testsupport

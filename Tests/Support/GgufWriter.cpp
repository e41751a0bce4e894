/*
 * Builds a GGUF file in two phases. The set methods append each key's name, type tag and value to
 * metadata_ as they are called and count the keys, while addTensor only stores tensors until
 * write. write emits the magic and version, the tensor and key counts, the buffered metadata, and
 * one info record per tensor with its offset into the data section. It then emits the tensor
 * bytes. Keys keep the order they were set in, and putKey appends repeated keys again without any
 * check.
 */
#include "Support/GgufWriter.hpp"

#include <functional>
#include <numeric>
#include <stdexcept>

namespace testsupport {
namespace {

// Value types of GGUF metadata.
constexpr uint32_t kUInt32 = 4;
constexpr uint32_t kInt32 = 5;
constexpr uint32_t kFloat32 = 6;
constexpr uint32_t kString = 8;
constexpr uint32_t kArray = 9;
// Tensor element type F32 of ggml.
constexpr uint32_t kTensorF32 = 0;
constexpr std::size_t kAlignment = 32;

// A string is its 64-bit byte length followed by its raw bytes, with no terminator.
void putString(ByteBuffer& out, const std::string& text) {
  out.put<uint64_t>(text.size());
  out.putBytes(text);
}

template <typename T>
void putArray(ByteBuffer& out, uint32_t type, const std::vector<T>& values) {
  out.put<uint32_t>(type);
  out.put<uint64_t>(values.size());
  for (const T& v : values) out.put(v);
}

}  // namespace

void GgufWriter::putKey(const std::string& key, uint32_t type) {
  putString(metadata_, key);
  metadata_.put(type);
  ++keyCount_;
}

void GgufWriter::setString(const std::string& key, const std::string& value) {
  putKey(key, kString);
  putString(metadata_, value);
}

void GgufWriter::setUInt32(const std::string& key, uint32_t value) {
  putKey(key, kUInt32);
  metadata_.put(value);
}

void GgufWriter::setFloat32(const std::string& key, float value) {
  putKey(key, kFloat32);
  metadata_.put(value);
}

void GgufWriter::setStrings(const std::string& key, const std::vector<std::string>& values) {
  putKey(key, kArray);
  // An array header is the element type followed by a 64-bit count, and each string element
  // carries its own length.
  metadata_.put(kString);
  metadata_.put<uint64_t>(values.size());
  for (const auto& v : values) putString(metadata_, v);
}

void GgufWriter::setFloat32s(const std::string& key, const std::vector<float>& values) {
  putKey(key, kArray);
  putArray(metadata_, kFloat32, values);
}

void GgufWriter::setInt32s(const std::string& key, const std::vector<int32_t>& values) {
  putKey(key, kArray);
  putArray(metadata_, kInt32, values);
}

void GgufWriter::addTensor(const std::string& name, const std::vector<int64_t>& shape,
                           std::vector<float> values) {
  tensors_.push_back({name, shape, std::move(values)});
}

void GgufWriter::write(const std::filesystem::path& file) const {
  ByteBuffer out;
  out.putBytes("GGUF");
  out.put<uint32_t>(3);
  out.put<uint64_t>(tensors_.size());
  out.put<uint64_t>(keyCount_);
  out.putBytes(metadata_.bytes());

  // Tensor infos: offsets count from the start of the data section, each one aligned.
  uint64_t offset = 0;
  for (const auto& t : tensors_) {
    // An empty shape multiplies to 1, so the shape.empty() test rejects it separately.
    const auto count = std::accumulate(t.shape.begin(), t.shape.end(), int64_t{1}, std::multiplies<>());
    if (t.shape.empty() || count != static_cast<int64_t>(t.values.size())) {
      throw std::invalid_argument("tensor " + t.name + " holds " + std::to_string(t.values.size()) +
                                  " values, its shape " + std::to_string(count));
    }
    putString(out, t.name);
    out.put<uint32_t>(static_cast<uint32_t>(t.shape.size()));
    for (int64_t d : t.shape) out.put(d);
    out.put(kTensorF32);
    out.put(offset);
    offset += t.values.size() * sizeof(float);
    // Rounds the running offset up to the next multiple of 32. A 3-float tensor ends at 12, so the
    // next tensor starts at 32; an 8-float tensor ends exactly at 32 and adds nothing.
    offset += (kAlignment - offset % kAlignment) % kAlignment;
  }

  // The data section begins after this padding, and each tensor is padded again, so every tensor
  // starts at the offset its info record gave.
  out.pad(kAlignment);
  for (const auto& t : tensors_) {
    out.putBytes(t.values.data(), t.values.size() * sizeof(float));
    out.pad(kAlignment);
  }
  out.writeTo(file);
}

}  // namespace testsupport

/*
 * Loads a PocketTTS language pack's constants and preset voices from its "constants_bin" folder.
 * load reads four things: the start-of-generation latent, the text embedding table, the
 * SentencePiece model and, when present, the embedding placed before a cloned voice. Each float
 * file is headerless data checked against its expected count. loadVoice cleans the voice name and
 * reads that voice's safetensors file. voiceSnapshot then uses parseSafetensors to turn the file
 * into per-layer attention caches and positions. Every refusal is a LoadError, and
 * localizedDescription turns it into a message.
 */
#include "Quenvox/TTS/PocketTTS/Assets/PocketTtsConstantsLoader.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <set>

#include "Platform/Core/JSONReading.hpp"
#include "Platform/Files/FileContents.hpp"
#include "Platform/Files/FileSystem.hpp"
#include "Platform/Files/RegularFile.hpp"
#include "Platform/Text/UnicodeText.hpp"
#include "Quenvox/Shared/AppLogger.hpp"
#include "Quenvox/TTS/PocketTTS/PocketTtsConstants.hpp"

namespace quenvox::pockettts {

namespace {

namespace Files = PocketTtsConstants::Files;
using LoadError = PocketTtsConstantsLoader::LoadError;

// Built on first use and shared by every later call.
const AppLogger& loaderLogger() {
  static const AppLogger logger("PocketTtsConstantsLoader");
  return logger;
}

// Copies count floats straight from the bytes with no byte-order change; the caller must supply at
// least count * 4 bytes.
std::vector<float> floatsOf(const char* bytes, std::size_t count) {
  std::vector<float> values(count);
  if (count > 0) std::memcpy(values.data(), bytes, count * sizeof(float));  // files and host are little-endian
  return values;
}

// Existence is checked first, so a missing file reports fileNotFound with the short label rather
// than whatever open throws.
platform::RegularFile openExisting(const std::filesystem::path& file, const std::string& label,
                                   std::optional<std::uintmax_t> maxBytes = std::nullopt) {
  if (!platform::FileSystem::exists(file)) throw LoadError::fileNotFound(label);
  return platform::RegularFile::open(file, maxBytes);
}

std::vector<float> loadFloatArray(const std::filesystem::path& file, std::int64_t expectedCount,
                                  const std::string& label) {
  auto opened = openExisting(file, label);
  // Judged by the opened file's size before a byte is read, with the error the bytes would get,
  // so a file of any other size is refused unread.
  if (static_cast<std::int64_t>(opened.size() / 4) != expectedCount) {
    throw LoadError::invalidSize(label, expectedCount, static_cast<std::int64_t>(opened.size() / 4));
  }
  const std::string bytes = opened.readAll();
  const auto count = static_cast<std::int64_t>(bytes.size() / 4);
  // The bytes actually read are checked again, so a read that differs from the size reported is
  // still refused. Division drops any 1 to 3 trailing bytes past a multiple of four.
  if (count != expectedCount) throw LoadError::invalidSize(label, expectedCount, count);
  return floatsOf(bytes.data(), static_cast<std::size_t>(count));
}

std::vector<float> loadFloatArrayMultipleOf(const std::filesystem::path& file, std::int64_t rowSize,
                                            std::uintmax_t maxBytes, const std::string& label) {
  const std::string bytes = openExisting(file, label, maxBytes).readAll();
  const auto count = static_cast<std::int64_t>(bytes.size() / 4);
  // Fewer than four bytes hold no float at all; this case is refused with an actual count of 0
  // instead of yielding an empty table.
  if (bytes.size() <= 3) throw LoadError::invalidSize(label, rowSize, 0);
  // The float count must fill whole rows. With rowSize 1024, 12288 bytes give 3072 floats, which
  // is 3 rows; 12292 bytes give 3073 floats and are refused.
  if (count % rowSize != 0) throw LoadError::invalidSize(label, rowSize, count);
  return floatsOf(bytes.data(), static_cast<std::size_t>(count));
}

// Formats e.g. {2, 1, 5} as "[2, 1, 5]".
std::string shapeText(const std::vector<std::int64_t>& shape) {
  std::string text = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + std::to_string(shape[i]);
  return text + "]";
}

// The set is already sorted and free of duplicates, so the list reads in ascending order.
std::string indexText(const std::set<std::int64_t>& indices) {
  return shapeText(std::vector<std::int64_t>(indices.begin(), indices.end()));
}

// A JSON number as an integer, a fraction cut toward zero; nothing for non-numbers and for
// values outside the 64-bit range.
std::optional<std::int64_t> integerOf(const nlohmann::json& value) {
  if (value.is_number_integer()) {
    if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
      return std::nullopt;
    }
    return value.get<std::int64_t>();
  }
  if (value.is_number_float()) {
    // Cuts toward zero: 3.9 gives 3 and -3.9 gives -3.
    const double number = std::trunc(value.get<double>());
    // The ±9.2e18 bound sits just inside the int64 range, so the cast below is defined; NaN and
    // infinities fail isfinite.
    if (!std::isfinite(number) || number < -9.2e18 || number > 9.2e18) return std::nullopt;
    return static_cast<std::int64_t>(number);
  }
  return std::nullopt;
}

}  // namespace

std::string PocketTtsConstantsLoader::LoadError::localizedDescription() const {
  switch (kind_) {
    case Kind::fileNotFound: return "PocketTTS constants file not found: " + text_;
    case Kind::invalidSize:
      return "PocketTTS constants size mismatch: " + text_ + " (expected " + std::to_string(expected_) + ", got " +
             std::to_string(actual_) + ")";
    case Kind::malformed: return "PocketTTS constants malformed: " + text_;
    case Kind::tokenizerLoadFailed: return "PocketTTS tokenizer failed to load: " + text_;
  }
  // Reached only for a Kind value outside the enumerators.
  return {};
}

PocketTtsConstantsBundle PocketTtsConstantsLoader::load(const std::filesystem::path& languageRoot) {
  const auto folder = languageRoot / "constants_bin";
  // Files are read in a fixed order, and the first required file that is missing or the wrong size
  // stops the load with its error.
  auto bos = loadFloatArray(folder / Files::bosEmbedding, PocketTtsConstants::latentDim, "bos_emb");
  auto table = loadFloatArrayMultipleOf(folder / Files::textEmbedTable, PocketTtsConstants::embeddingDim,
                                        PocketTtsConstants::MaxFileBytes::textEmbedTable, "text_embed_table");
  const auto tokenizerFile = folder / Files::tokenizer;
  // A missing tokenizer reports the fixed name "tokenizer.model" rather than its path.
  if (!platform::FileSystem::exists(tokenizerFile)) throw LoadError::fileNotFound("tokenizer.model");
  const std::string modelData =
      platform::FileContents::readOrThrow(tokenizerFile, PocketTtsConstants::MaxFileBytes::tokenizer);
  std::optional<SentencePieceTokenizer> tokenizer;
  // Any std::exception from the tokenizer constructor becomes tokenizerLoadFailed carrying its
  // message; the optional lets construction sit inside the try.
  try {
    tokenizer.emplace(modelData);
  } catch (const std::exception& error) {
    throw LoadError::tokenizerLoadFailed(error.what());
  }
  std::optional<std::vector<float>> bosBeforeVoice;
  const auto bosBeforeVoiceFile = folder / Files::bosBeforeVoice;
  // This file is optional. When it is absent the bundle holds nullopt and only a debug line is
  // logged; when present it must hold exactly embeddingDim floats.
  if (platform::FileSystem::exists(bosBeforeVoiceFile)) {
    bosBeforeVoice = loadFloatArray(bosBeforeVoiceFile, PocketTtsConstants::embeddingDim, "bos_before_voice");
  } else {
    loaderLogger().debug(
        "PocketTTS constants_bin/bos_before_voice.bin not present; cloned-voice v1 prefill will fail until the "
        "language pack is updated");
  }
  loaderLogger().info("Loaded PocketTTS constants from " + languageRoot.filename().string());
  // The optional tokenizer is engaged here, since emplace either succeeded or threw.
  return PocketTtsConstantsBundle{.bosEmbedding = std::move(bos),
                                  .textEmbedTable = std::move(table),
                                  .tokenizer = std::move(*tokenizer),
                                  .bosBeforeVoice = std::move(bosBeforeVoice)};
}

// Expects an 8-byte header length read in host byte order, then that many bytes of JSON, then the
// data area. Offsets in the JSON are relative to the start of the data area and are returned as
// absolute file positions.
std::map<std::string, PocketTtsConstantsLoader::SafetensorsTensor> PocketTtsConstantsLoader::parseSafetensors(
    std::string_view bytes, std::string_view label) {
  const std::string file = std::string(label) + ".safetensors: ";
  const auto byteCount = static_cast<std::int64_t>(bytes.size());
  if (byteCount < 8) throw LoadError::invalidSize(file + "too small", 8, byteCount);
  std::uint64_t headerLength = 0;
  std::memcpy(&headerLength, bytes.data(), 8);
  // A length above INT64_MAX cannot become a signed value, so it is refused before conversion.
  if (headerLength > static_cast<std::uint64_t>(INT64_MAX)) {
    throw LoadError::invalidSize(file + "header length " + std::to_string(headerLength) + " exceeds Int.max", INT64_MAX,
                                 byteCount);
  }
  const auto length = static_cast<std::int64_t>(headerLength);
  // Written as byteCount - 8, which is safe because byteCount is at least 8 here, so the
  // comparison cannot overflow.
  if (length > byteCount - 8) throw LoadError::invalidSize(file + "header overflow", byteCount, length);
  const auto header = platform::JSONReading::parse(bytes.substr(8, static_cast<std::size_t>(length)), [&](const std::string& reason) {
    return LoadError::malformed(file + "header JSON parse failed: " + reason);
  });
  if (!header.is_object()) throw LoadError::malformed(file + "header is not a JSON object");
  // base never exceeds byteCount, by the check above.
  const std::int64_t base = 8 + length;
  std::map<std::string, SafetensorsTensor> tensors;
  for (const auto& [name, entry] : header.items()) {
    // "__metadata__" and entries that are not objects are skipped. Every other entry needs a
    // string dtype, a shape array and a two-element data_offsets array.
    if (name == "__metadata__" || !entry.is_object()) continue;
    const auto dtype = entry.find("dtype");
    const auto shape = entry.find("shape");
    const auto offsets = entry.find("data_offsets");
    if (dtype == entry.end() || !dtype->is_string() || shape == entry.end() || !shape->is_array() ||
        offsets == entry.end() || !offsets->is_array() || offsets->size() != 2) {
      throw LoadError::malformed(file + "malformed entry '" + name + "'");
    }
    SafetensorsTensor tensor;
    tensor.dtype = dtype->get<std::string>();
    for (const auto& dimension : *shape) {
      const auto value = integerOf(dimension);
      if (!value) throw LoadError::malformed(file + "bad shape for '" + name + "'");
      tensor.shape.push_back(*value);
    }
    const auto begin = integerOf((*offsets)[0]);
    const auto end = integerOf((*offsets)[1]);
    // A negative begin would place the tensor before the data area (or before the file).
    if (!begin || !end || *begin < 0) throw LoadError::malformed(file + "bad offsets for '" + name + "'");
    if (*end < *begin) throw LoadError::invalidSize(file + "negative span for '" + name + "'", *begin, *end);
    // Compared as end > byteCount - base so no addition can overflow. With header length 100, base
    // is 108, so in a 1,000-byte file an end past 892 is refused.
    if (*end > byteCount - base) {
      // The reported reach saturates at INT64_MAX instead of overflowing.
      const std::int64_t reach = *end > INT64_MAX - base ? INT64_MAX : base + *end;
      throw LoadError::invalidSize(file + "tensor '" + name + "' overflows file", byteCount, reach);
    }
    // e.g. base 108 and offsets [16, 32] give byteOffset 124 and byteCount 16.
    tensor.byteOffset = base + *begin;
    tensor.byteCount = *end - *begin;
    tensors.emplace(name, std::move(tensor));
  }
  return tensors;
}

// Gathers the "transformer.layers.<n>.self_attn/cache" and ".../self_attn/offset" tensors by layer
// number and checks that they pair up. Layers must run 0, 1, 2, ... with no gap, every cache must
// be F32 with one shared shape, and every offset a one-element I64. The result holds one entry per
// layer, in index order.
PocketTtsVoiceCacheSnapshot PocketTtsConstantsLoader::voiceSnapshot(std::string_view bytes,
                                                                    std::string_view voiceName) {
  const std::string file = std::string(voiceName) + ".safetensors: ";
  const auto tensors = parseSafetensors(bytes, voiceName);
  std::map<std::int64_t, const SafetensorsTensor*> caches;
  std::map<std::int64_t, const SafetensorsTensor*> offsets;
  constexpr std::string_view prefix = "transformer.layers.";
  for (const auto& [name, tensor] : tensors) {
    if (!name.starts_with(prefix)) continue;
    const std::string_view rest = std::string_view(name).substr(prefix.size());
    const auto dot = rest.find('.');
    if (dot == std::string_view::npos) continue;
    const std::string_view number = rest.substr(0, dot);
    const std::string_view role = rest.substr(dot);
    // A layer number may carry one leading sign and at most 18 digits, so stoll below cannot
    // overflow. Names that fail this are skipped, not refused.
    std::size_t digits = number.starts_with('-') || number.starts_with('+') ? 1 : 0;
    if (digits == number.size() || number.size() - digits > 18 ||
        !std::all_of(number.begin() + static_cast<std::ptrdiff_t>(digits), number.end(),
                     [](char c) { return c >= '0' && c <= '9'; })) {
      continue;
    }
    const std::int64_t index = std::stoll(std::string(number));
    // Different spellings of one number, such as "1" and "01", land on the same index, and the
    // name later in sorted order wins.
    if (role == ".self_attn/cache") caches[index] = &tensor;
    else if (role == ".self_attn/offset") offsets[index] = &tensor;
  }
  if (caches.empty()) {
    throw LoadError::invalidSize(file + "no transformer.layers.*.self_attn/cache entries", 1, 0);
  }
  std::set<std::int64_t> cacheIndices, offsetIndices;
  for (const auto& entry : caches) cacheIndices.insert(entry.first);
  for (const auto& entry : offsets) offsetIndices.insert(entry.first);
  // Each layer needs both a cache and an offset tensor.
  if (cacheIndices != offsetIndices) {
    throw LoadError::malformed(file + "cache/offset layer indices differ (caches: " + indexText(cacheIndices) +
                               ", offsets: " + indexText(offsetIndices) + ")");
  }
  // Indices, read in ascending order, must be exactly 0, 1, 2, ... For {0, 1, 3} this throws with
  // expected 2 and actual 3, and any negative index fails at the first step.
  std::int64_t expectedIndex = 0;
  for (const auto index : cacheIndices) {
    if (index != expectedIndex) {
      throw LoadError::invalidSize(file + "layer indices not contiguous (gap at " + std::to_string(expectedIndex) + ")",
                                   expectedIndex, index);
    }
    ++expectedIndex;
  }
  // at(0) always finds an entry here, since caches is non-empty and its indices start at 0.
  const auto& firstShape = caches.at(0)->shape;
  // The expected cache shape is [2, 1, seqLen, cacheHeads, cacheHeadDim]. The third dimension
  // becomes cacheSeqLen and may be zero.
  if (firstShape.size() != 5 || firstShape[0] != 2 || firstShape[1] != 1 || firstShape[2] < 0 ||
      firstShape[3] != PocketTtsConstants::cacheHeads || firstShape[4] != PocketTtsConstants::cacheHeadDim) {
    throw LoadError::malformed(file + "unexpected cache shape " + shapeText(firstShape));
  }
  PocketTtsVoiceCacheSnapshot snapshot;
  snapshot.cacheSeqLen = firstShape[2];
  for (const auto& [index, cache] : caches) {
    const std::string layer = std::to_string(index);
    if (cache->shape != firstShape) {
      throw LoadError::malformed(file + "cache shape mismatch at layer " + layer + " (" + shapeText(cache->shape) +
                                 " vs " + shapeText(firstShape) + ")");
    }
    if (cache->dtype != "F32") {
      throw LoadError::malformed(file + "layer " + layer + " cache dtype " + cache->dtype + " (want F32)");
    }
    PocketTtsVoiceCacheSnapshot::LayerCache entry{
        .cache = floatsOf(bytes.data() + cache->byteOffset, static_cast<std::size_t>(cache->byteCount / 4))};
    const auto* offset = offsets.at(index);
    if (offset->dtype != "I64" || offset->shape != std::vector<std::int64_t>{1}) {
      throw LoadError::malformed(file + "layer " + layer + " offset shape/dtype unexpected (" +
                                 shapeText(offset->shape) + ", " + offset->dtype + ")");
    }
    // The position is read from the tensor's first 8 bytes, so a shorter tensor is refused.
    if (offset->byteCount < 8) {
      throw LoadError::invalidSize(file + "layer " + layer + " offset tensor too small", 8, offset->byteCount);
    }
    // The position is copied raw from the first 8 bytes, in host byte order.
    std::memcpy(&entry.offset, bytes.data() + offset->byteOffset, 8);
    snapshot.layers.push_back(std::move(entry));
  }
  return snapshot;
}

// Decodes the name one Unicode scalar at a time and keeps the original bytes of each letter,
// number or underscore. "../en f1" becomes "enf1", so no separator or dot survives to leave the
// folder.
std::string PocketTtsConstantsLoader::cleanVoiceName(std::string_view voice) {
  std::string clean;
  std::size_t offset = 0;
  while (offset < voice.size()) {
    const std::size_t start = offset;
    const char32_t scalar = platform::UnicodeText::decode(voice, offset);
    if (scalar == U'_' || platform::UnicodeText::isLetterOrNumber(scalar)) clean.append(voice.substr(start, offset - start));
  }
  return clean;
}

PocketTtsVoiceData PocketTtsConstantsLoader::loadVoice(std::string_view voice,
                                                       const std::filesystem::path& languageRoot) {
  const std::string clean = cleanVoiceName(voice);
  // A name with nothing left after cleaning is reported as fileNotFound.
  if (clean.empty()) throw LoadError::fileNotFound("invalid voice name: " + std::string(voice));
  const auto path = languageRoot / "constants_bin" / (clean + std::string(Files::voiceExtension));
  if (!platform::FileSystem::exists(path)) throw LoadError::fileNotFound(clean + ".safetensors");
  const std::string bytes = platform::FileContents::readOrThrow(path, PocketTtsConstants::MaxFileBytes::voice);
  auto snapshot = voiceSnapshot(bytes, clean);
  loaderLogger().info("Loaded PocketTTS voice '" + clean + "' from safetensors (" +
                      std::to_string(snapshot.layers.size()) + " layers, seq=" +
                      std::to_string(snapshot.cacheSeqLen) + ")");
  // Only the cache snapshot is filled; the audio prompt is empty and its length is zero.
  return PocketTtsVoiceData{.audioPrompt = {}, .promptLength = 0, .cacheSnapshot = std::move(snapshot)};
}

}  // namespace quenvox::pockettts

/*
 * Converts a chunk embedding to and from a JSON text. Writing builds an insertion-ordered object,
 * so the keys come out in field order. Reading parses the text, requires a top-level object and
 * reads each key through the shared diarizer JSON helpers, which refuse missing, null or mistyped
 * values.
 */
#include "Quenvox/Diarizer/Core/ChunkEmbedding.hpp"

#include <nlohmann/json.hpp>

#include "Platform/Core/JSONReading.hpp"
#include "Quenvox/Diarizer/Core/DiarizerJSON.hpp"

namespace quenvox {

std::string ChunkEmbedding::toJSON() const {
  // An ordered_json keeps keys in insertion order, where a plain nlohmann json would sort them
  // alphabetically.
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  object["speakerId"] = speakerId;
  object["chunkIndex"] = chunkIndex;
  object["speakerIndex"] = speakerIndex;
  object["startTimeSeconds"] = startTimeSeconds;
  object["endTimeSeconds"] = endTimeSeconds;
  object["embedding256"] = embedding256;
  object["rho128"] = rho128;
  return object.dump();
}

ChunkEmbedding ChunkEmbedding::fromJSON(std::string_view text) {
  const auto document = platform::JSONReading::parse(text);
  const auto& object = diarizer::json::requiredObject(document, "the chunk embedding");
  // The indices must be JSON integers, so a value like 2.0 is refused, and each embedding256
  // element must fit a 32-bit float; rho128 takes any number.
  return ChunkEmbedding{.speakerId = diarizer::json::text(object, "speakerId"),
                        .chunkIndex = diarizer::json::integer(object, "chunkIndex"),
                        .speakerIndex = diarizer::json::integer(object, "speakerIndex"),
                        .startTimeSeconds = diarizer::json::number(object, "startTimeSeconds"),
                        .endTimeSeconds = diarizer::json::number(object, "endTimeSeconds"),
                        .embedding256 = diarizer::json::numbers<float>(object, "embedding256"),
                        .rho128 = diarizer::json::numbers<double>(object, "rho128")};
}

}  // namespace quenvox

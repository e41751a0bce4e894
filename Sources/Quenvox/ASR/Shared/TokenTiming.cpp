/*
 * Converts a TokenTiming to and from a JSON object using nlohmann's ordered_json, so keys come out
 * in the order they are assigned below. Reading throws if any key is missing.
 */
#include "Quenvox/ASR/Shared/TokenTiming.hpp"

#include <nlohmann/json.hpp>

#include "Quenvox/ASR/Shared/JSONNumber.hpp"

namespace quenvox {

void to_json(nlohmann::ordered_json& json, const TokenTiming& timing) {
  json = nlohmann::ordered_json::object();
  json["token"] = timing.token;
  json["tokenId"] = timing.tokenId;
  json["startTime"] = timing.startTime;
  json["endTime"] = timing.endTime;
  // Unlike the other four fields, confidence is written through detail::jsonNumber.
  json["confidence"] = detail::jsonNumber(timing.confidence);
}

void from_json(const nlohmann::ordered_json& json, TokenTiming& timing) {
  timing.token = json.at("token").get<std::string>();
  timing.tokenId = json.at("tokenId").get<std::int64_t>();
  timing.startTime = json.at("startTime").get<double>();
  timing.endTime = json.at("endTime").get<double>();
  timing.confidence = json.at("confidence").get<float>();
}

}  // namespace quenvox

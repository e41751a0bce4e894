#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Quenvox/Diarizer/Core/Date.hpp"

namespace quenvox {

class Speaker;

// A compact, integer-identified copy of a speaker for callers.
class SendableSpeaker {
 public:
  SendableSpeaker(std::int64_t id, std::string name, float duration, std::vector<float> mainEmbedding,
                  diarizer::Date createdAt, diarizer::Date updatedAt)
      : id_(id),
        name_(std::move(name)),
        duration_(duration),
        mainEmbedding_(std::move(mainEmbedding)),
        createdAt_(createdAt),
        updatedAt_(updatedAt) {}
  // The id text read as a decimal integer; otherwise a non-negative hash of the text, stable
  // within one run only.
  explicit SendableSpeaker(const Speaker& speaker);

  std::int64_t id() const { return id_; }
  const std::string& name() const { return name_; }
  float duration() const { return duration_; }
  const std::vector<float>& mainEmbedding() const { return mainEmbedding_; }
  diarizer::Date createdAt() const { return createdAt_; }
  diarizer::Date updatedAt() const { return updatedAt_; }
  // The name, or "Speaker #" and the id when the name is empty.
  std::string label() const { return name_.empty() ? "Speaker #" + std::to_string(id_) : name_; }

  bool operator==(const SendableSpeaker& other) const { return id_ == other.id_ && name_ == other.name_; }

 private:
  std::int64_t id_;
  std::string name_;
  float duration_;
  std::vector<float> mainEmbedding_;
  diarizer::Date createdAt_;
  diarizer::Date updatedAt_;
};

}  // namespace quenvox

template <>
struct std::hash<quenvox::SendableSpeaker> {
  std::size_t operator()(const quenvox::SendableSpeaker& speaker) const noexcept {
    return std::hash<std::int64_t>{}(speaker.id());
  }
};

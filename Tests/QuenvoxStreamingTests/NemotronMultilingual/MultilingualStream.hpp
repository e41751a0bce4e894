#pragma once

// A multilingual manager loaded from scripted doubles in the small test geometry (16 mel bands,
// 2560-sample chunks), for the tests of chunk decoding and the session. The encoder numbers
// frames from 1 (frame f of the stream is f + 1), and the joint script says what each frame
// emits after each token: testsupport::tokenPlan({{2, {5, 6}}}, blank) makes the stream's
// frame 1 emit 5 and 6.

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "Quenvox/ASR/Parakeet/Streaming/NemotronMultilingual/StreamingNemotronMultilingualAsrManager.hpp"
#include "Support/Streaming/NemotronMultilingualModelDoubles.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace quenvox::multilingualtest {

using Manager = StreamingNemotronMultilingualAsrManager;
using Plan = std::map<std::int64_t, std::vector<std::int64_t>>;

inline constexpr std::int64_t kBlank = 32;      // of the small geometry
inline constexpr std::int64_t kChunk = 2560;    // samples of one chunk
inline constexpr std::int64_t kEnTag = 30;      // "<en>"
inline constexpr std::int64_t kFrTag = 31;      // "<fr>"

// The model sets of the decode routes: B3+B1, B2, B1 and the bare pair, then speculative
// decoding whose hit frames drain through each of them.
struct RouteModels {
  const char* name;
  std::set<std::string> models;
};
inline const std::vector<RouteModels>& everyRoute() {
  static const std::vector<RouteModels> routes{
      {"B3+B1", {"decoder_joint_noencproj"}},
      {"B2", {"decoder_joint_argmax"}},
      {"B1", {"decoder_joint"}},
      {"bare", {"decoder", "joint"}},
      {"speculative, drained by B3+B1", {"decoder", "decoder_joint_noencproj", "joint_noencproj_batched"}},
      {"speculative, drained by B2", {"decoder", "decoder_joint_argmax", "joint_noencproj_batched"}},
      {"speculative, drained by B1", {"decoder", "decoder_joint", "joint_noencproj_batched"}},
      {"speculative, drained by the bare pair", {"decoder", "joint", "joint_noencproj_batched"}},
  };
  return routes;
}

struct MultilingualStream {
  explicit MultilingualStream(testsupport::MultilingualExportOptions options = {}, Manager::Runtime runtime = Manager::Runtime::standard(),
                              NemotronMultilingualStreamingConfig geometry = testsupport::smallMultilingualGeometry())
      : manager(std::nullopt, std::move(runtime)) {
    options.calls = calls;
    testsupport::writeMultilingualExport(folder.path(), geometry, options);
    manager.loadModels(folder.path());
    calls->clear();
  }

  // `count` chunks of low noise-free audio, straight to the chunk pipeline, each with the
  // next one handed over when `withNext`.
  void decodeChunks(std::int64_t count, bool withNext = false) {
    const std::vector<float> chunk(kChunk, 0.1f);
    for (std::int64_t k = 0; k < count; ++k) {
      const bool next = withNext && k + 1 < count;
      manager.processChunk(chunk, next ? std::optional<std::span<const float>>(chunk) : std::nullopt);
    }
  }

  // The step models called (the encoder left out), in order, and how often a model was.
  std::vector<std::string> models() const {
    auto names = calls->models();
    std::erase(names, "encoder");
    return names;
  }
  std::size_t count(const std::string& model) const {
    const auto names = calls->models();
    return static_cast<std::size_t>(std::count(names.begin(), names.end(), model));
  }

  testsupport::TemporaryDirectory folder;
  std::shared_ptr<testsupport::ModelCallLog> calls = std::make_shared<testsupport::ModelCallLog>();
  Manager manager;
};

constexpr std::int64_t kSamples = 17920;  // one chunk of 112 mel frames

// A stream in the small geometry with chunks of 112 mel frames (1.12 s) of 14 encoder frames.
struct Session : MultilingualStream {
  explicit Session(testsupport::MultilingualExportOptions options = {})
      : MultilingualStream(withFrames(std::move(options)), Manager::Runtime::standard(), geometry()) {}

  static NemotronMultilingualStreamingConfig geometry() {
    auto geometry = testsupport::smallMultilingualGeometry();
    geometry.chunkMelFrames = 112;
    geometry.chunkMs = 1120;
    geometry.totalMelFrames = 116;
    return geometry;
  }
  static testsupport::MultilingualExportOptions withFrames(testsupport::MultilingualExportOptions options) {
    options.encoderFrames = 14;
    return options;
  }
};

// The runtime of the tests: the standard one with the chunk energy gate as given.
inline Manager::Runtime gatedRuntime(float threshold, std::int64_t hangover = 2) {
  auto runtime = Manager::Runtime::standard();
  runtime.vadRmsThreshold = threshold;
  runtime.vadHangoverChunks = hangover;
  return runtime;
}

// Every element of a decoder state holds one value: the values of its first element.
inline double firstValue(const std::shared_ptr<platform::MLMultiArray>& array) { return array ? array->value(0) : -1; }

}  // namespace quenvox::multilingualtest

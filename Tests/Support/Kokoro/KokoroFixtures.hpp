#pragma once

// Fixtures of the Kokoro tests and benchmark: doubles of the seven stages with the real feature names and
// element types, scripted through a shared script; a vocabulary file; voice packs whose values
// tell their row and column apart; a whole repository folder; and a guard that sets the
// system version.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Concurrency/CancellationToken.hpp"
#include "Platform/Host/SystemVersion.hpp"
#include "Quenvox/TTS/G2P/G2PPhonemizer.hpp"
#include "Quenvox/TTS/ZoruviVov/Pipeline/ZoruviVovStage.hpp"
#include "Quenvox/TTS/ZoruviVov/ZoruviVovVariant.hpp"
#include "QuenvoxDownloadTests/FakeHub.hpp"
#include "Support/ScopedSetting.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace kokorotests {

// Channel sizes of the doubles' outputs; F is the number of acoustic frames.
struct StageGeometry {
  std::int64_t bertChannels = 4;    // bert_dur [1, T, c]
  std::int64_t dChannels = 4;       // d [1, T, c]
  std::int64_t tEnChannels = 4;     // t_en [1, c, T]
  std::int64_t enChannels = 4;      // en [1, c, F]
  std::int64_t asrChannels = 4;     // asr [1, c, F]
  std::int64_t f0PerFrame = 2;      // F0 and N [1, 2F]
  std::int64_t sourceChannels = 2;  // x_source_0/1 [1, c, F x sourcePerFrame]
  std::int64_t sourcePerFrame = 2;
  std::int64_t xPreChannels = 1;    // x_pre [1, c, F x samplesPerFrame / c]
  std::int64_t samplesPerFrame = 600;
};

// What the doubles do and what they saw. Every field may be changed between calls.
struct StageScript {
  StageGeometry geometry;
  // The "duration" output for T tokens; 2 frames each unless set.
  std::function<std::vector<float>(std::int64_t tokens)> durations;
  std::optional<quenvox::ZoruviVovStage> failingStage;
  // Running this stage cancels the source (the check after it then fires).
  std::optional<quenvox::ZoruviVovStage> cancellingStage;
  platform::CancellationSource* cancellation = nullptr;
  // This stage waits until the source is cancelled and then throws the cancellation error.
  std::optional<quenvox::ZoruviVovStage> waitingStage;
  std::function<void()> onWaitStarted;

  // Seen by the doubles.
  mutable std::mutex lock;
  std::vector<std::string> calls;  // stage raw values in call order
  std::vector<std::int32_t> predDur;
  std::vector<std::int32_t> inputIds;
  float speed = 0;
  float styleS0 = 0;       // style_s[0] as postAlbert received it
  float timbre32First = 0;  // style_timbre[0] as noise received it
  std::vector<std::string> calledStages() const;
};

// The seven bundles in `folder`, backed by `script`. A stage named in `omitting` leaves that
// output out of its declaration and its result.
void writeStageDoubles(const std::filesystem::path& folder, const std::shared_ptr<StageScript>& script,
                       std::optional<std::pair<quenvox::ZoruviVovStage, std::string>> omitting = std::nullopt);

// A "vocab.json" of the symbols used in the tests: letters a-z as 1..26, space 27, "ə" 28,
// "ˈ" 29, "ɹ" 30, "." 31.
std::string vocabJSON();
// Binary voice pack bytes: row r, column c holds seed + r + c / 1000.
std::string voicePackBytes(float seed = 0);
// The same values as the JSON form.
std::string voicePackJSON(float seed = 0);
float voicePackValue(float seed, int row, int column);

// A repository folder of a variant as the hub serves it: the seven doubles, "vocab.json", the
// default voice (and a g2pW stand-in for Mandarin). Each bundle gets a "model.mil" with the
// flexible-shape marker when `withProgramText`, else none (the runtime's own format).
void writeRepository(const std::filesystem::path& folder, quenvox::ZoruviVovVariant variant,
                     const std::shared_ptr<StageScript>& script, bool withProgramText = false);
// A "model.mil" with or without the marker.
void writeProgramText(const std::filesystem::path& bundle, bool flexible);

// The English neural grapheme-to-phoneme model's stand-in: every word reads as "ə"; loads and
// words are counted.
class EnglishModelDouble : public quenvox::G2PPhonemizer {
 public:
  void ensureModelsAvailable() override;
  std::optional<std::vector<std::string>> phonemize(const std::string& word) override;
  int loads() const;
  std::vector<std::string> words() const;

 private:
  mutable std::mutex lock_;
  int loads_ = 0;
  std::vector<std::string> words_;
};

// The local hub serving the Kokoro repository: the English folder "ANE" and the Mandarin
// "ANE-zh" made by writeRepository (bundles with marked program text), the English front end's
// files at the root (the neural model's bundles and vocabulary, "us_lexicon_cache.json"), with
// a models folder to download into. The synthesis cache lies in a home folder of its own.
struct KokoroHub {
  static constexpr const char* repository = "Quenworks/kokoro-82m-coreml";
  explicit KokoroHub(bool withProgramText = true);
  // Serves the files of `folder` below the remote sub-folder (replacing earlier ones).
  void publish(const std::filesystem::path& folder, const std::string& subFolder);
  // Requests for single files below "/<repository>/resolve/".
  std::size_t fileRequests() const;
  std::filesystem::path repoDirectory(quenvox::ZoruviVovVariant variant) const;

  std::shared_ptr<StageScript> script = std::make_shared<StageScript>();
  testsupport::TemporaryDirectory home;
  testsupport::ScopedEnvironment homeVariable{"HOME", home.path().string()};
  testsupport::TemporaryDirectory served;
  testsupport::TemporaryDirectory models;
  quenvoxtests::FakeHub hub;
};

// Sets the reported system version while it lives.
class ScopedSystemVersion {
 public:
  explicit ScopedSystemVersion(platform::OperatingSystemVersion version);
  ~ScopedSystemVersion();
  ScopedSystemVersion(const ScopedSystemVersion&) = delete;
  ScopedSystemVersion& operator=(const ScopedSystemVersion&) = delete;

 private:
  std::shared_ptr<const platform::SystemVersionSource> previous_;
};

}  // namespace kokorotests

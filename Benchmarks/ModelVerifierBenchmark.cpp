// Verifying a large model file, side by side with the system's sha256sum on the same file:
// both read a 1 GiB file that sits in the page cache, so the figures compare hashing speed.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "DorvikModels/ModelStore.hpp"
#include "DorvikModels/ModelVerifier.hpp"
#include "Support/BenchmarkSmoke.hpp"

// posix_spawnp below hands the child this process's environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Either size is a whole number of the 1 MiB blocks the constructor writes, so the file is exactly
// fileBytes long.
const std::int64_t fileBytes = testsupport::benchmarkSize(std::int64_t{1} << 30, std::int64_t{1} << 20);
constexpr const char* filePath = "weights/model.bin";

// The digest sha256sum prints for `file`, run as a child process.
std::string sha256sum(const fs::path& file) {
  int output[2];
  if (::pipe(output) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child writes its stdout into the pipe and closes its own copy of the read end.
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, output[0]);
  std::string fileArgument = file.string();
  std::string program = "sha256sum";
  char* arguments[] = {program.data(), fileArgument.data(), nullptr};
  pid_t child = 0;
  const int spawned = posix_spawnp(&child, "sha256sum", &actions, nullptr, arguments, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(output[1]);
  std::string text;
  char buffer[256];
  for (ssize_t count; (count = ::read(output[0], buffer, sizeof buffer)) > 0;) text.append(buffer, count);
  ::close(output[0]);
  int status = 0;
  // If the spawn failed, the short-circuit skips waitpid on a child of 0; an abnormal exit, a
  // non-zero status or fewer than 64 characters of output also throw.
  if (spawned != 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
      text.size() < 64) {
    throw std::runtime_error("sha256sum failed");
  }
  // The output starts with the 64 hex digits of the digest, followed by the file name.
  return text.substr(0, 64);
}

// A store in a temporary folder holding one model with a single 1 GiB file of filler bytes.
struct LargeModel {
  fs::path folder;
  dorvik::ModelStore store;
  dorvik::CatalogModel entry;

  LargeModel() {
    std::string pattern = (fs::temp_directory_path() / "dorvik-bench-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place, so the pattern must be a writable buffer, and
    // it then holds the created folder's path.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary folder");
    folder = pattern;
    store.root = folder / "Models";
    entry.id = entry.folder = "large-model";
    const auto file = store.folder(entry) / filePath;
    fs::create_directories(file.parent_path());

    std::ofstream out(file, std::ios::binary);
    // 131072 words of 8 bytes make one 1 MiB block, refilled each pass from the running xorshift
    // state so successive blocks differ.
    std::vector<std::uint64_t> block((1 << 20) / sizeof(std::uint64_t));
    std::uint64_t state = 0x9e3779b97f4a7c15ull;
    for (std::int64_t written = 0; written < fileBytes; written += 1 << 20) {
      for (auto& word : block) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        word = state;
      }
      out.write(reinterpret_cast<const char*>(block.data()), 1 << 20);
    }
    out.close();
    // Checking after close() also catches a write that failed while buffered data was flushed.
    if (!out) throw std::runtime_error("cannot write " + file.string());
    // The digest that sha256sum computes here becomes the expected value the verifier checks the
    // file against.
    entry.files = {{filePath, fileBytes, sha256sum(file)}};  // also brings the file into the page cache
  }
  ~LargeModel() {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
};

void VerifyOneGibibyteAgainstSha256sum(benchmark::State& state) {
  // The model is built once, before timing starts, so writing the file is never counted.
  const LargeModel model;
  const auto file = model.store.folder(model.entry) / filePath;
  dorvik::ModelVerifier verifier;
  double sha256sumSeconds = 0;
  double verifierSeconds = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    const auto digest = sha256sum(file);
    const auto between = Clock::now();
    verifier.verify(model.entry, model.store, false);
    const auto end = Clock::now();
    // A mismatch marks the run as failed, but the loop still finishes and the counters below are
    // still set.
    if (digest != model.entry.files[0].sha256) state.SkipWithError("sha256sum disagrees");
    sha256sumSeconds += std::chrono::duration<double>(between - start).count();
    verifierSeconds += std::chrono::duration<double>(end - between).count();
  }
  // With a 1 GiB file and 3 iterations: 1073741824 × 3 / 1048576 = 3072 MiB hashed by each side.
  const double mebibytes = static_cast<double>(fileBytes) * static_cast<double>(state.iterations()) / (1 << 20);
  state.counters["sha256sum_MiBps"] = mebibytes / sha256sumSeconds;
  state.counters["verifier_MiBps"] = mebibytes / verifierSeconds;
  state.counters["ratio"] = sha256sumSeconds / verifierSeconds;  // verifier throughput over sha256sum's
}

BENCHMARK(VerifyOneGibibyteAgainstSha256sum)->Iterations(testsupport::benchmarkSize(3, 1))->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

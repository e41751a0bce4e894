// Downloading a large model file from the hub into the model cache, side by side with the curl
// command-line tool fetching the same file from the same local server: both write 256 MiB to
// the same disk, so the figures compare the download paths.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "Quenvox/ModelRegistry.hpp"
#include "Quenvox/Shared/Download/FileDownloader.hpp"
#include "Support/LocalHttpServer.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t fileBytes = std::size_t{256} << 20;
const std::string repo = "Quenworks/bench-coreml";
const std::string route = "/" + repo + "/resolve/main/weights/model.bin";

// Fetches `url` into `file` with the curl tool, as a child process.
void curlTool(const std::string& url, const fs::path& file) {
  std::string program = "curl";
  std::string silent = "--silent";
  std::string fail = "--fail";
  std::string output = "--output";
  std::string target = file.string();
  std::string address = url;
  char* arguments[] = {program.data(), silent.data(), fail.data(), output.data(), target.data(), address.data(), nullptr};
  pid_t child = 0;
  int status = 0;
  if (posix_spawnp(&child, "curl", nullptr, nullptr, arguments, environ) != 0 || ::waitpid(child, &status, 0) != child ||
      !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("the curl tool failed");
  }
}

void DownloadIntoCacheAgainstCurlTool(benchmark::State& state) {
  std::string pattern = (fs::temp_directory_path() / "quenvox-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) {
    state.SkipWithError("cannot create a temporary folder");
    return;
  }
  const fs::path folder = pattern;
  std::string body(fileBytes, '\0');
  std::uint64_t seed = 0x9e3779b97f4a7c15ull;
  for (std::size_t i = 0; i + 8 <= body.size(); i += 8) {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    std::memcpy(body.data() + i, &seed, 8);
  }
  testsupport::LocalHttpServer server;
  server.serve(route, body);
  quenvox::ModelRegistry::setBaseURL(server.url(""));
  const quenvox::RemoteFile file{"weights/model.bin", static_cast<std::int64_t>(fileBytes)};
  const fs::path curlCopy = folder / "curl-copy.bin";
  const fs::path cached = folder / "cache/bench/weights/model.bin";

  double curlSeconds = 0;
  double cacheSeconds = 0;
  try {
    for (auto _ : state) {
      fs::remove(curlCopy);
      fs::remove(cached);
      const auto start = Clock::now();
      curlTool(server.url(route), curlCopy);
      const auto between = Clock::now();
      quenvox::FileDownloader::ensure(file, repo, cached, folder / "cache/bench/.staging", "main", true,
                                      quenvox::DownloadConfig::defaultConfig);
      const auto end = Clock::now();
      if (fs::file_size(curlCopy) != fileBytes || fs::file_size(cached) != fileBytes) {
        state.SkipWithError("a download came out short");
        break;
      }
      curlSeconds += std::chrono::duration<double>(between - start).count();
      cacheSeconds += std::chrono::duration<double>(end - between).count();
    }
  } catch (const std::exception& error) {
    state.SkipWithError(error.what());
  }
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  if (curlSeconds <= 0 || cacheSeconds <= 0) return;
  const double mebibytes = static_cast<double>(fileBytes) * static_cast<double>(state.iterations()) / (1 << 20);
  state.counters["curl_MiBps"] = mebibytes / curlSeconds;
  state.counters["cache_MiBps"] = mebibytes / cacheSeconds;
  state.counters["ratio"] = curlSeconds / cacheSeconds;  // cache download throughput over the curl tool's
}

BENCHMARK(DownloadIntoCacheAgainstCurlTool)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

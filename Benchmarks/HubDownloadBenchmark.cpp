// Downloading a large model file from the hub into the model cache, side by side with the curl
// command-line tool fetching the same file from the same local server: both write 256 MiB to
// the same disk, each into a file it starts afresh, so the figures compare the download paths.
// Both sides run once to warm up (server, page cache, the processes' first start), then in at
// least 7 pairs whose order alternates, so that neither always pays for running first.
// Counters: each side's median time ("curl_ms", "cache_ms") and throughput at that median
// ("curl_MiBps", "cache_MiBps"), and "ratio", the median over the pairs of curl's time over the
// cache download's (above 1: the library is faster).

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "Quenvox/ModelRegistry.hpp"
#include "Quenvox/Shared/Download/FileDownloader.hpp"
#include "Support/BenchmarkSmoke.hpp"
#include "Support/BenchmarkTiming.hpp"
#include "Support/LocalHttpServer.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::size_t fileBytes = testsupport::benchmarkSize(std::size_t{256} << 20, std::size_t{1} << 20);
const int pairs = testsupport::benchmarkSize(7, 1);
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

// The seconds `download` takes to write `file` anew, after checking its size.
template <typename Download>
double timed(const fs::path& file, const Download& download) {
  fs::remove(file);
  const auto start = Clock::now();
  download();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (fs::file_size(file) != fileBytes) throw std::runtime_error("a download of " + file.string() + " came out short");
  return seconds;
}

std::string body() {
  std::string bytes(fileBytes, '\0');
  std::uint64_t seed = 0x9e3779b97f4a7c15ull;
  for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    std::memcpy(bytes.data() + i, &seed, 8);
  }
  return bytes;
}

void DownloadIntoCacheAgainstCurlTool(benchmark::State& state) {
  std::string pattern = (fs::temp_directory_path() / "quenvox-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) {
    state.SkipWithError("cannot create a temporary folder");
    return;
  }
  const fs::path folder = pattern;
  testsupport::LocalHttpServer server;
  server.serve(route, body());
  quenvox::ModelRegistry::setBaseURL(server.url(""));
  const quenvox::RemoteFile file{"weights/model.bin", static_cast<std::int64_t>(fileBytes)};
  const fs::path curlCopy = folder / "curl-copy.bin";
  const fs::path cacheFolder = folder / "cache/bench";
  const fs::path cached = cacheFolder / "weights/model.bin";
  const auto curl = [&] { return timed(curlCopy, [&] { curlTool(server.url(route), curlCopy); }); };
  const auto cache = [&] {
    return timed(cached, [&] {
      quenvox::FileDownloader::ensure(file, repo, cached, cacheFolder, "main", true, quenvox::DownloadConfig::defaultConfig);
    });
  };

  std::vector<double> curlSeconds, cacheSeconds, ratios;
  try {
    for (auto _ : state) {
      curl();
      cache();
      for (int pair = 0; pair < pairs; ++pair) {
        double curlTime = 0, cacheTime = 0;
        if (pair % 2 == 0) {
          curlTime = curl();
          cacheTime = cache();
        } else {
          cacheTime = cache();
          curlTime = curl();
        }
        curlSeconds.push_back(curlTime);
        cacheSeconds.push_back(cacheTime);
        ratios.push_back(curlTime / cacheTime);
      }
    }
  } catch (const std::exception& error) {
    state.SkipWithError(error.what());
  }
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  if (ratios.empty()) return;
  const double mebibytes = static_cast<double>(fileBytes) / (1 << 20);
  state.counters["curl_ms"] = testsupport::median(curlSeconds) * 1000;
  state.counters["cache_ms"] = testsupport::median(cacheSeconds) * 1000;
  state.counters["curl_MiBps"] = mebibytes / testsupport::median(curlSeconds);
  state.counters["cache_MiBps"] = mebibytes / testsupport::median(cacheSeconds);
  state.counters["ratio"] = testsupport::median(ratios);
  state.counters["pairs"] = static_cast<double>(ratios.size());
}

// One iteration holds the warm-up and every pair.
BENCHMARK(DownloadIntoCacheAgainstCurlTool)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

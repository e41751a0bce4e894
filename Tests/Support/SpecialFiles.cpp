#include "Support/SpecialFiles.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>

#include "Platform/Files/FileError.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace testsupport {

namespace {

// A Unix socket bound at `path`; the socket file stays when the socket is closed, and opening
// it then fails as it would while someone listens.
void makeSocket(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string name = path.string();
  if (name.size() >= sizeof address.sun_path) throw std::runtime_error("socket path too long: " + name);
  std::memcpy(address.sun_path, name.c_str(), name.size() + 1);
  const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (descriptor < 0) throw std::runtime_error("cannot make a socket");
  const int bound = ::bind(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  ::close(descriptor);
  if (bound != 0) throw std::runtime_error("cannot bind the socket " + name);
}

}  // namespace

SpecialFiles::SpecialFiles(const std::filesystem::path& folder) : folder_(folder) {
  const auto fifo = folder / "fifo";
  if (::mkfifo(fifo.c_str(), 0600) != 0) throw std::runtime_error("cannot make the FIFO " + fifo.string());
  std::filesystem::create_symlink("/dev/zero", folder / "zero");
  std::filesystem::create_directory(folder / "folder");
  makeSocket(folder / "socket");
  entries_ = {{"folder", folder / "folder", std::make_error_code(std::errc::is_a_directory)},
              {"FIFO", fifo, platform::FileErrorReason::notARegularFile},
              {"link to /dev/zero", folder / "zero", platform::FileErrorReason::notARegularFile},
              {"socket", folder / "socket", platform::FileErrorReason::notARegularFile}};
  watchdog_ = std::jthread([this, fifo](std::stop_token stop) {
    while (!stop.stop_requested()) {
      // Succeeds only while a reader has the FIFO open; closing at once gives it the end.
      const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (writer >= 0) {
        fifoWaitedOn_ = true;
        ::close(writer);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  });
}

SpecialFiles::~SpecialFiles() = default;

std::filesystem::path SpecialFiles::sparse(const std::string& name, std::uintmax_t bytes) const {
  const auto file = folder_ / name;
  writeFile(file, "");
  std::filesystem::resize_file(file, bytes);
  return file;
}

}  // namespace testsupport

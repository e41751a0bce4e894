#include "Support/SpecialFiles.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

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

// The path a system call's argument points at, read from this process's own memory, which
// the thread may have changed or freed meanwhile: nothing then. Read a page at a time, as a
// path may end just before unreadable memory.
std::optional<std::string> pathArgument(unsigned long long address) {
  const auto page = static_cast<unsigned long long>(::sysconf(_SC_PAGESIZE));
  std::string path;
  while (path.size() < PATH_MAX) {
    char piece[PATH_MAX];
    const auto length = static_cast<std::size_t>(std::min<unsigned long long>(page - address % page, sizeof piece));
    const iovec local{piece, length};
    const iovec remote{reinterpret_cast<void*>(static_cast<std::uintptr_t>(address)), length};
    if (::process_vm_readv(::getpid(), &local, 1, &remote, 1, 0) != static_cast<ssize_t>(length)) return std::nullopt;
    if (const auto end = std::string_view(piece, length).find('\0'); end != std::string_view::npos) {
      return path.append(piece, end);
    }
    path.append(piece, length);
    address += length;
  }
  return std::nullopt;
}

// Whether a thread of this process waits inside an open of the FIFO in blocking mode: the
// system call it sleeps in, with its arguments, is open or openat of a path that names the
// FIFO, without O_NONBLOCK. A reader that opens without blocking never sleeps there.
bool threadWaitsOpeningFifo(const struct stat& fifo) {
  std::error_code error;
  // Stepped with an error code: a thread that ends meanwhile must not throw in the watchdog.
  for (std::filesystem::directory_iterator task("/proc/self/task", error), end; !error && task != end;
       task.increment(error)) {
    std::ifstream call(task->path() / "syscall");
    std::string number;
    if (!(call >> number) || number == "running" || number.starts_with('-')) continue;
    std::vector<unsigned long long> arguments;
    for (std::string argument; arguments.size() < 3 && call >> argument;) {
      arguments.push_back(std::stoull(argument, nullptr, 16));
    }
    if (arguments.size() < 3) continue;
    int directory = AT_FDCWD;
    unsigned long long path = 0;
    unsigned long long flags = 0;
    const long called = std::stol(number);
    if (called == SYS_openat) {
      directory = static_cast<int>(arguments[0]);
      path = arguments[1];
      flags = arguments[2];
#ifdef SYS_open
    } else if (called == SYS_open) {
      path = arguments[0];
      flags = arguments[1];
#endif
    } else {
      continue;
    }
    if ((flags & O_NONBLOCK) != 0) continue;
    const auto named = pathArgument(path);
    struct stat status {};
    if (named && ::fstatat(directory, named->c_str(), &status, 0) == 0 && status.st_dev == fifo.st_dev &&
        status.st_ino == fifo.st_ino) {
      return true;
    }
  }
  return false;
}

// Lets every reader waiting in its open go on: a writer that comes and goes is all a waiting
// open needs, and the reader then reads the end of an empty file.
void releaseFifoReaders(const std::filesystem::path& fifo) {
  if (const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); writer >= 0) ::close(writer);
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
  struct stat identity {};
  if (::stat(fifo.c_str(), &identity) != 0) throw std::runtime_error("cannot examine the FIFO " + fifo.string());
  if (std::ifstream calls("/proc/thread-self/syscall"); !calls || calls.peek() == EOF) {
    throw std::runtime_error("cannot see which system calls threads wait in");
  }
  // The path a waiting thread opens is read from this process's memory: without that, a
  // reader blocked on the FIFO would never be released and the test would hang.
  if (pathArgument(reinterpret_cast<std::uintptr_t>(fifo.c_str())) != fifo.string()) {
    throw std::runtime_error("cannot read the paths threads open");
  }
  watchdog_ = std::jthread([this, fifo, identity](std::stop_token stop) {
    while (!stop.stop_requested()) {
      if (threadWaitsOpeningFifo(identity)) {
        fifoWaitedOn_ = true;
        releaseFifoReaders(fifo);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    releaseFifoReaders(fifo);  // one that began to wait after the last look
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

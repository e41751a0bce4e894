/*
 * Builds the one-line host description from Linux sources: /etc/os-release and uname for the
 * system, /proc/cpuinfo or device-tree/DMI files for the chip, and sysconf for cores and memory.
 * The same /proc parsing reads resident memory from /proc/self/status. Nothing is cached, so each
 * call rereads the files.
 */
#include "Quenvox/Shared/SystemInfo.hpp"

#include <sys/utsname.h>
#include <unistd.h>

#include <fmt/format.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "Platform/Text/UnicodeText.hpp"
#include "Quenvox/Shared/SystemInfoReporter.hpp"

namespace quenvox::SystemInfo {
namespace {

#if defined(__x86_64__)
constexpr const char* kArchitecture = "x86_64";
#elif defined(__aarch64__)
constexpr const char* kArchitecture = "arm64";
#else
constexpr const char* kArchitecture = "unknown";
#endif

// A text setting: the file's text up to the first zero byte, invalid UTF-8 replaced; nothing
// when the file cannot be read or is empty.
std::optional<std::string> readSetting(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Text after the first zero byte is dropped; when there is no zero byte, npos keeps the whole
  // text.
  text = text.substr(0, text.find('\0'));
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  if (text.empty()) return std::nullopt;
  return platform::UnicodeText::sanitized(text);
}

// The value of the first "key<spaces>:<spaces>value" line of a /proc text file.
std::optional<std::string> procField(const char* path, const std::string& key) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    const auto colon = line.find(':');
    // Lines without a colon, such as blank separators, are skipped.
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
    if (name != key) continue;
    const auto start = line.find_first_not_of(" \t", colon + 1);
    // A key with an empty value yields nothing rather than an empty string.
    if (start == std::string::npos) return std::nullopt;
    return platform::UnicodeText::sanitized(line.substr(start));
  }
  return std::nullopt;
}

std::string operatingSystem() {
  std::ifstream release("/etc/os-release");  // KEY=value lines
  std::string line, name;
  while (std::getline(release, line)) {
    // The loop keeps going after a match, so the last PRETTY_NAME line wins.
    if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
    // Skips the 12 bytes of "PRETTY_NAME=".
    name = line.substr(12);
    // Only a matching pair of surrounding quotes is removed; "\"Debian" keeps its quote.
    if (name.size() >= 2 && (name.front() == '"' || name.front() == '\'') && name.back() == name.front()) {
      name = name.substr(1, name.size() - 2);
    }
  }
  utsname host{};
  // If uname fails, the kernel part is left out.
  const std::string kernel = uname(&host) == 0 ? fmt::format(" (Kernel {})", host.release) : std::string();
  // With no PRETTY_NAME this gives "Linux (Kernel 6.1.0)", with no extra space.
  return fmt::format("Linux{}{}{}", name.empty() ? "" : " ", platform::UnicodeText::sanitized(name), kernel);
}

std::optional<std::uint64_t> statusKilobytes(const std::string& key) {
  const auto value = procField("/proc/self/status", key);
  if (!value) return std::nullopt;
  std::istringstream in(*value);
  std::uint64_t kilobytes = 0;
  // The stream reads the leading number and stops at " kB"; for example "1234 kB" gives 1234 *
  // 1024 = 1263616 bytes.
  if (!(in >> kilobytes)) return std::nullopt;
  return kilobytes * 1024;
}

}  // namespace

std::string chipName(const std::optional<std::string>& brand, const std::optional<std::string>& machineModel) {
  if (brand && !brand->empty()) return *brand;
  if (machineModel && !machineModel->empty()) return *machineModel;
  return "UnknownChip";
}

std::string formatMemory(std::uint64_t bytes) {
  // Below 1024 the size is exact; 1 gets the singular "byte".
  if (bytes < 1024) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  static const char* const units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
  double value = static_cast<double>(bytes) / 1024;
  int unit = 0;
  // Divides until the value is below 1024, capped at EB. For example, 1572864 gives 1536, then 1.5
  // MB.
  while (value >= 1024 && unit < 5) {
    value /= 1024;
    ++unit;
  }
  // KB shows whole numbers, MB one decimal and larger units two.
  const int decimals = unit == 0 ? 0 : unit == 1 ? 1 : 2;
  std::ostringstream text;
  text.setf(std::ios::fixed);
  text.precision(decimals);
  text << value;
  std::string number = text.str();
  // Only fractional digits are trimmed: "16.00" becomes "16" and "1.50" becomes "1.5", while "10"
  // in KB keeps its zero.
  if (number.find('.') != std::string::npos) {
    while (number.back() == '0') number.pop_back();
    if (number.back() == '.') number.pop_back();
  }
  return number + " " + units[unit];
}

std::string summary() {
  const auto brand = procField("/proc/cpuinfo", "model name");
  auto machine = readSetting("/proc/device-tree/model");
  if (!machine) machine = readSetting("/sys/devices/virtual/dmi/id/product_name");
  // sysconf returns -1 on failure, and a -1 core count is printed as it stands.
  const long online = sysconf(_SC_NPROCESSORS_ONLN), configured = sysconf(_SC_NPROCESSORS_CONF);
  const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
  // A failed page query leaves memory at 0, which formats as "0 bytes".
  const std::uint64_t memory = pages > 0 && pageSize > 0 ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize) : 0;
  // The processes of this platform are never translated.
  return fmt::format("{}, arch={}, chip={}, cores={}/{}, mem={}, rosetta=false", operatingSystem(), kArchitecture,
                     chipName(brand, machine), online, configured, formatMemory(memory));
}

void logOnce(const AppLogger& logger) { SystemInfoReporter::shared().logIfNeeded(logger); }

// VmRSS is the current resident set and VmHWM its peak. Both are nothing when the field or its
// number is missing.
std::optional<std::uint64_t> currentResidentMemoryBytes() { return statusKilobytes("VmRSS"); }

std::optional<std::uint64_t> peakResidentMemoryBytes() { return statusKilobytes("VmHWM"); }

}  // namespace quenvox::SystemInfo

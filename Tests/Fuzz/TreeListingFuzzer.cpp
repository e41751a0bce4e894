// Any bytes as the hub's tree listing: the pages of a listing, answered in turn (NUL bytes
// separate them; a page beginning with ">" also links a next page), walked with every folder
// accepted. The listing ends with files or with the package's errors, never a crash, an
// exception of the JSON library or a walk without end; every file it gives has a path and a
// size of -1 or more.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Http/HttpResponse.hpp"
#include "Quenvox/ModelRegistry.hpp"
#include "Quenvox/Shared/Download/DownloadError.hpp"
#include "Quenvox/Shared/Download/HFTreeLister.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string_view> pages;
  for (std::string_view rest(reinterpret_cast<const char*>(data), size);;) {
    const auto end = rest.find('\0');
    pages.push_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  std::size_t requests = 0;
  // Answers from memory: nothing is sent anywhere.
  const quenvox::HFTreeLister::Transport transport = [&](const std::string& address) {
    std::string_view page = requests < pages.size() ? pages[requests] : "[]";
    ++requests;
    platform::HttpResponse response;
    response.statusCode = 200;
    if (page.starts_with('>')) {
      page.remove_prefix(1);
      response.headers.emplace_back("Link", "<" + address.substr(0, address.find('?')) + "?page=" +
                                                std::to_string(requests) + ">; rel=\"next\"");
    }
    return std::pair{std::string(page), response};
  };
  try {
    const auto files = quenvox::HFTreeLister::listTree(
        "Quenworks/fuzz", "main", "", [](const std::string&, bool) { return true; }, transport);
    for (const auto& file : files) {
      if (file.path.empty() || file.size < -1) std::abort();
    }
  } catch (const quenvox::DownloadError&) {
  } catch (const quenvox::ModelRegistry::Error&) {
    // A listed folder whose name cannot stand in an address.
  }
  // Each folder is listed once, and a listing takes at most 100000 pages in all.
  if (requests > 100000) std::abort();
  return 0;
}

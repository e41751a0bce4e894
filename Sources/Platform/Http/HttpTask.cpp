/*
 * Runs one HTTP request through libcurl's multi interface on the calling thread and feeds the
 * final response and its body to a delegate. configure turns the request and session configuration
 * into options on the easy handle, with callbacks that reach the Transfer through its this
 * pointer. header assembles each response and decides which one is final, and onData passes on
 * only that response's body. run drives curl_multi_perform and curl_multi_poll until the transfer
 * ends and checks the cancelled flag on each turn; cancel wakes the poll. A stop by the delegate,
 * a failing callback and a cancellation are all reported as cancelled, and every failure carries
 * the response delivered so far.
 */
#include "Platform/Http/HttpTask.hpp"

#include <curl/curl.h>
#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>

#include "Platform/Http/URLError.hpp"
#include "Platform/Http/Url.hpp"

namespace platform {

namespace {

// Followed redirections beyond this many end the request as httpTooManyRedirects.
constexpr int maximumRedirections = 16;
constexpr long receiveBufferBytes = 512 * 1024;

void initialiseCurl() {
  // The function-local static runs curl_global_init once, on the first task of the process, and
  // thread-safely. A failed result is kept, so every later task throws again.
  static const CURLcode initialised = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (initialised != CURLE_OK) throw URLError(URLError::Code::unknown, curl_easy_strerror(initialised));
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Strips spaces, tabs and line ends from both ends, so " text/html" followed by CRLF gives
// "text/html". All-blank text gives an empty view.
std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

bool isRedirection(int status) {
  // Only these five statuses count as redirections, so a 300 or 304 response is delivered as
  // final.
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Any libcurl result not listed maps to unknown, including the write error that follows an aborted
// callback, which run reports as cancelled before reaching this mapping.
URLError::Code codeFor(CURLcode result) {
  switch (result) {
    case CURLE_OPERATION_TIMEDOUT: return URLError::Code::timedOut;
    case CURLE_COULDNT_CONNECT: return URLError::Code::cannotConnectToHost;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return URLError::Code::cannotFindHost;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM: return URLError::Code::networkConnectionLost;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE: return URLError::Code::secureConnectionFailed;
    case CURLE_TOO_MANY_REDIRECTS: return URLError::Code::httpTooManyRedirects;
    case CURLE_URL_MALFORMAT: return URLError::Code::badURL;
    case CURLE_UNSUPPORTED_PROTOCOL: return URLError::Code::unsupportedURL;
    case CURLE_WEIRD_SERVER_REPLY: return URLError::Code::badServerResponse;
    default: return URLError::Code::unknown;
  }
}

}  // namespace

// The curl handles of one run and what the callbacks collect.
struct HttpTask::Transfer {
  HttpTask& task;
  // A failed curl_easy_init or curl_multi_init leaves a null pointer here, and the HttpTask
  // constructor rejects it.
  std::unique_ptr<CURL, EasyDeleter> easy{curl_easy_init()};
  std::unique_ptr<CURLM, MultiDeleter> multi{curl_multi_init()};
  // libcurl uses the header list without copying it, so this member keeps the list alive for the
  // whole transfer.
  std::unique_ptr<curl_slist, ListDeleter> headerList;
  // libcurl writes its error message here; run prefers that message to the generic text for the
  // result code.
  char errorText[CURL_ERROR_SIZE] = {};
  HttpResponse current;  // the response whose headers are arriving
  std::optional<HttpResponse> delivered;
  bool inFinalBody = false;  // the body arriving belongs to the delivered response
  bool stoppedByDelegate = false;

  explicit Transfer(HttpTask& owner) : task(owner) {}

  static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* context) noexcept {
    // Returning less than size*count makes libcurl abort the transfer, which is what header
    // answering false does.
    return static_cast<Transfer*>(context)->header(std::string_view(data, size * count)) ? size * count : 0;
  }

  static std::size_t onData(char* data, std::size_t size, std::size_t count, void* context) noexcept {
    auto& transfer = *static_cast<Transfer*>(context);
    // Returning 0 aborts the transfer, and run then reports it as cancelled.
    if (transfer.task.cancelled_) return 0;
    // The body of a redirection that is followed is acknowledged and discarded, never shown to the
    // delegate.
    if (!transfer.inFinalBody) return size * count;  // the body of a redirection
    bool keepGoing = false;
    try {
      // An exception must not pass through libcurl's C callback, so one from the delegate is
      // caught and treated as a request to stop.
      keepGoing = transfer.task.delegate_.didReceiveData(data, size * count);
    } catch (...) {
    }
    if (!keepGoing) transfer.stoppedByDelegate = true;
    return keepGoing ? size * count : 0;
  }

  bool header(std::string_view line) noexcept {
    try {
      if (task.cancelled_) return false;
      // Each status line starts a new response, because every redirection or informational answer
      // brings its own headers. From "HTTP/1.1 200 OK", the three characters after the first space
      // give 200; a line with no space leaves the status at 0.
      if (line.starts_with("HTTP/")) {
        current = HttpResponse{};
        inFinalBody = false;
        const auto space = line.find(' ');
        if (space != std::string_view::npos) current.statusCode = std::atoi(std::string(line.substr(space + 1, 3)).c_str());
        return true;
      }
      const auto text = trimmed(line);
      if (!text.empty()) {
        const auto colon = text.find(':');
        // A non-blank line without a colon is skipped but does not end the headers.
        if (colon != std::string_view::npos) {
          current.headers.emplace_back(std::string(trimmed(text.substr(0, colon))),
                                       std::string(trimmed(text.substr(colon + 1))));
        }
        return true;
      }
      // The end of one response's headers: informational answers and redirections that are
      // followed are not the final response.
      if (current.statusCode < 200) return true;
      // Under the report policy, or for a 3xx without a Location header, the redirection itself
      // becomes the delivered response.
      if (task.configuration_.redirects == RedirectPolicy::follow && isRedirection(current.statusCode) &&
          current.value("Location")) {
        return true;
      }
      // The announced length is kept only when there is no Transfer-Encoding and the whole trimmed
      // value is a non-negative number. "12abc" or "-1" leaves -1.
      if (const auto length = current.value("Content-Length"); length && !current.value("Transfer-Encoding")) {
        char* end = nullptr;
        const long long parsed = std::strtoll(length->c_str(), &end, 10);
        if (end && *end == '\0' && parsed >= 0) current.expectedContentLength = parsed;
      }
      char* effective = nullptr;
      // After followed redirections, the effective URL is the address that answered last.
      if (curl_easy_getinfo(easy.get(), CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective) {
        current.url = effective;
      }
      // The delegate sees the stored copy, and delivered stays set even if the delegate refuses
      // it, so a later failure still reports this response.
      delivered = current;
      inFinalBody = true;
      const bool keepGoing = task.delegate_.didReceiveResponse(*delivered);
      if (!keepGoing) stoppedByDelegate = true;
      return keepGoing;
    } catch (...) {
      stoppedByDelegate = true;
      return false;
    }
  }

  void configure(const HttpSessionConfiguration& configuration, const HttpRequest& request) {
    CURL* handle = easy.get();
    // libcurl counts the idle limit in whole seconds, where 0 means none: a fraction rounds up
    // so that a short limit stays a limit, and a limit of centuries stays within a long.
    const auto timeout =
        static_cast<long>(request.timeoutInterval > 0 ? std::ceil(std::min(request.timeoutInterval, 1e9)) : 0);
    curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
    // This tells libcurl not to use signals, which it requires when transfers run on threads other
    // than the main one.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    std::string protocols;
    // The schemes are joined with commas: http and https give "http,https".
    for (const auto& scheme : configuration.protocols) protocols += (protocols.empty() ? "" : ",") + scheme;
    // A list libcurl refuses would leave its default, every protocol it knows, in place.
    if (curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, protocols.c_str()) != CURLE_OK ||
        curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, protocols.c_str()) != CURLE_OK) {
      throw URLError(URLError::Code::unsupportedURL, "protocols \"" + protocols + "\"");
    }
    // With report, libcurl leaves 3xx responses alone, and header delivers them as final.
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, configuration.redirects == RedirectPolicy::follow ? 1L : 0L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, static_cast<long>(maximumRedirections));
    // An idle limit, not a total one: a large file may take as long as it needs while data flows.
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, timeout);
    // With a time-out of 2.5, ceil gives 3: connecting may take 3 s, and less than 1 byte per
    // second for 3 s fails the transfer. A time-out of 0 or less turns the speed check off.
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, timeout > 0 ? 1L : 0L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, timeout);
    curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, receiveBufferBytes);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorText);
    // A null method puts libcurl back to its default GET; any other method text is sent as given.
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method == "GET" ? nullptr : request.method.c_str());
    // A proxy's answer to CONNECT never reaches header, so it cannot be taken for the server's
    // response.
    curl_easy_setopt(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, static_cast<curl_write_callback>(&Transfer::onHeader));
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, static_cast<curl_write_callback>(&Transfer::onData));
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, this);

    // Proxies come from the configuration alone; the empty text keeps libcurl from reading
    // any proxy variable of the environment.
    std::string proxy;
    if (const auto& proxies = configuration.connectionProxyDictionary) {
      const auto url = Url::parse(request.url);
      // An address that does not parse uses the http proxy. A scheme whose proxy is not set goes
      // directly.
      const auto& endpoint = url && url->scheme == "https" ? proxies->https : proxies->http;
      if (endpoint) proxy = "http://" + endpoint->host + ":" + std::to_string(endpoint->port);
    }
    curl_easy_setopt(handle, CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(handle, CURLOPT_NOPROXY, "");

    curl_slist* list = nullptr;
    for (const auto& [name, value] : request.headers) {
      const std::string line = name + ": " + value;
      curl_slist* extended = curl_slist_append(list, line.c_str());
      // curl_slist_append leaves the existing list in place when it fails, so the list is freed
      // here before throwing.
      if (!extended) {
        curl_slist_free_all(list);
        throw URLError(URLError::Code::unknown, "out of memory");
      }
      list = extended;
    }
    headerList.reset(list);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, list);
  }
};

HttpTask::HttpTask(HttpSessionConfiguration configuration, HttpRequest request, HttpTaskDelegate& delegate)
    : configuration_(std::move(configuration)), request_(std::move(request)), delegate_(delegate) {
  // Global initialisation runs before Transfer creates its handles.
  initialiseCurl();
  transfer_ = std::make_unique<Transfer>(*this);
  if (!transfer_->easy || !transfer_->multi) throw URLError(URLError::Code::unknown, "cannot start a transfer");
}

HttpTask::~HttpTask() = default;

void HttpTask::cancel() {
  // The flag is read by run on each turn and by both callbacks, which then abort the transfer
  // mid-stream.
  cancelled_ = true;
  // Without the wakeup, run could wait up to the full 1000 ms poll before it sees the flag.
  curl_multi_wakeup(transfer_->multi.get());
}

HttpTask::Completion HttpTask::run() {
  Transfer& transfer = *transfer_;
  // Every failure returns the response already delivered, if any, next to the error.
  const auto failed = [&](URLError error) {
    return Completion{transfer.delivered, std::make_exception_ptr(std::move(error))};
  };
  // A task cancelled before it runs fails without configuring or connecting.
  if (cancelled_) return failed(URLError(URLError::Code::cancelled));
  try {
    transfer.configure(configuration_, request_);
  } catch (const URLError& error) {
    return failed(error);
  }
  CURLM* multi = transfer.multi.get();
  if (curl_multi_add_handle(multi, transfer.easy.get()) != CURLM_OK) {
    return failed(URLError(URLError::Code::unknown, "cannot start a transfer"));
  }
  // On every way out of run, the destructor removes the easy handle from the multi handle before
  // either handle is cleaned up.
  struct Attachment {
    CURLM* multi;
    CURL* easy;
    ~Attachment() { curl_multi_remove_handle(multi, easy); }
  } const attachment{multi, transfer.easy.get()};

  // Starting at 1 makes the loop run at least once; curl_multi_perform then sets it to the number
  // of transfers still going, here 0 or 1.
  int running = 1;
  while (running > 0) {
    if (cancelled_) return failed(URLError(URLError::Code::cancelled));
    if (const CURLMcode code = curl_multi_perform(multi, &running); code != CURLM_OK) {
      return failed(URLError(URLError::Code::unknown, curl_multi_strerror(code)));
    }
    if (running == 0) break;
    // Waits up to 1000 ms for socket activity or for a wakeup from cancel.
    if (const CURLMcode code = curl_multi_poll(multi, nullptr, 0, 1000, nullptr); code != CURLM_OK) {
      return failed(URLError(URLError::Code::unknown, curl_multi_strerror(code)));
    }
  }
  CURLcode result = CURLE_OK;
  int queued = 0;
  while (const CURLMsg* message = curl_multi_info_read(multi, &queued)) {
    // The result of the last DONE message read is kept.
    if (message->msg == CURLMSG_DONE) result = message->data.result;
  }
  // This is checked before the result because an aborted callback makes libcurl report an error of
  // its own; cancellation and a stop by the delegate both become cancelled.
  if (cancelled_ || transfer.stoppedByDelegate) return failed(URLError(URLError::Code::cancelled));
  if (result != CURLE_OK) {
    return failed(URLError(codeFor(result), transfer.errorText[0] ? transfer.errorText : curl_easy_strerror(result)));
  }
  // A transfer that ended without a final response, for instance after only informational answers,
  // fails as badServerResponse.
  if (!transfer.delivered) return failed(URLError(URLError::Code::badServerResponse));
  return Completion{transfer.delivered, nullptr};
}

}  // namespace platform

#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testsupport {

// A real HTTP server on 127.0.0.1 (a free port), serving on its own threads from routes the
// test sets up, for testing code that talks HTTP without leaving the machine. Answers 404 for
// a path without a route; honours Range requests on bodies it knows in full.
class LocalHttpServer {
 public:
  struct Request {
    std::string method;
    std::string path;                            // without the query
    std::string target;                          // as sent: path and query
    std::map<std::string, std::string> headers;  // names in lower case

    // The header's value, or "" when it was not sent; `name` in any case.
    std::string header(std::string_view name) const;
  };

  // How the body of a response breaks off after its first `after` bytes: the full length is
  // announced, then the connection is dropped, or nothing more is sent for `stall` (or until
  // the server stops, when no duration is given) before the rest follows.
  struct Interruption {
    enum class Kind { drop, stall };
    std::size_t after = 0;
    Kind kind = Kind::drop;
    std::optional<std::chrono::milliseconds> stall;
  };

  struct Response {
    int status = 200;
    std::string body;
    // A body served from memory shared between requests instead of `body`, which is then not
    // used: a large file reaches the client without being copied first.
    std::shared_ptr<const std::string> sharedBody;
    std::string contentType = "application/octet-stream";
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<Interruption> interruption;
    // Sends the body in ten pieces with this pause before each piece after the first: a slow
    // but steady transfer.
    std::optional<std::chrono::milliseconds> pace;
    // Whether the server cuts the body to the request's Range itself; off for responses
    // that already answer the range (see ranged()).
    bool appliesRange = true;

    static Response text(int status, std::string body);
    static Response redirect(std::string location, int status = 302);
  };

  // The validators a ranged file answers with and checks "If-Range" against.
  struct Validators {
    std::optional<std::string> etag;          // sent as given: "\"v1\"" or W/"v1"
    std::optional<std::string> lastModified;  // an HTTP date
  };

  // A file served with HTTP range rules: without "Range" the whole body (200); with a
  // "Range: bytes=N-" whose "If-Range" (if any) equals the strong ETag or the Last-Modified
  // date, 206 from N with "Content-Range"; with a stale "If-Range", the whole body (200); a
  // start at or past the end, 416.
  static Response ranged(const Request& request, const std::string& body, const Validators& validators);

  using Handler = std::function<Response(const Request&)>;

  LocalHttpServer();   // listening when constructed
  ~LocalHttpServer();  // stops, ending stalls, and waits for its threads
  LocalHttpServer(const LocalHttpServer&) = delete;
  LocalHttpServer& operator=(const LocalHttpServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by `path` (which starts with "/").
  std::string url(std::string_view path) const;

  // Answers requests for `path` (exact, without the query) with what `handler` returns.
  void route(std::string path, Handler handler);
  // Answers `path` with status 200 and `body` (shared by every request, never copied).
  void serve(std::string path, std::string body);

  // Every request received so far, in order of arrival.
  std::vector<Request> requests() const;
  // The requests for one path.
  std::vector<Request> requests(std::string_view path) const;
  // The largest number of requests whose handlers ran at the same time.
  int maxConcurrentRequests() const;

 private:
  struct Implementation;
  Response respond(const Request& request);

  std::unique_ptr<Implementation> implementation_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::map<std::string, Handler> routes_;
  std::vector<Request> requests_;
  int inFlight_ = 0;
  int maxInFlight_ = 0;
};

}  // namespace testsupport

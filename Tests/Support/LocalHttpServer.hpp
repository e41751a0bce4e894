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
    std::string contentType = "application/octet-stream";
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<Interruption> interruption;

    static Response text(int status, std::string body);
    static Response redirect(std::string location, int status = 302);
  };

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
  // Answers `path` with status 200 and `body`.
  void serve(std::string path, std::string body);

  // Every request received so far, in order of arrival.
  std::vector<Request> requests() const;

 private:
  struct Implementation;
  Response respond(const Request& request);

  std::unique_ptr<Implementation> implementation_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::map<std::string, Handler> routes_;
  std::vector<Request> requests_;
};

}  // namespace testsupport

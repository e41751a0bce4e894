/*
 * Runs an HTTP server on a free loopback port with cpp-httplib on a background thread, sending
 * every GET, POST, PUT and DELETE to the handler registered for the exact path with route() or
 * serve(). Under mutex_, each request is recorded with lowercased header names and the number in
 * flight is tracked, so tests can read requests and peak concurrency. A response can be streamed
 * in paced pieces or interrupted by a drop or stall, and ranged() builds 206 or 416 answers to
 * "bytes=N-" requests. The destructor wakes paced or stalled writers through the Implementation's
 * condition variable before stopping the server and joining its thread.
 */
#include "Support/LocalHttpServer.hpp"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <stdexcept>
#include <thread>

namespace testsupport {

namespace {

// Names are stored lowercased and looked up lowercased, which makes header() case-insensitive.
std::string lowercase(std::string_view text) {
  std::string result(text);
  std::transform(result.begin(), result.end(), result.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return result;
}

}  // namespace

struct LocalHttpServer::Implementation {
  httplib::Server server;
  std::thread thread;
  std::mutex mutex;
  std::condition_variable wake;
  bool stopping = false;

  // Waits for `duration`, or until the server stops when there is none; true when it stops.
  bool waitForStop(std::optional<std::chrono::milliseconds> duration) {
    // Returns true only once stopping is seen; with a duration, false means the wait timed out and
    // streaming may go on.
    std::unique_lock lock(mutex);
    if (!duration) {
      wake.wait(lock, [this] { return stopping; });
      return true;
    }
    return wake.wait_for(lock, *duration, [this] { return stopping; });
  }
};

// A missing header yields an empty string, the same as one sent empty.
std::string LocalHttpServer::Request::header(std::string_view name) const {
  const auto found = headers.find(lowercase(name));
  return found == headers.end() ? std::string() : found->second;
}

LocalHttpServer::Response LocalHttpServer::Response::text(int status, std::string body) {
  Response response;
  response.status = status;
  response.body = std::move(body);
  response.contentType = "text/plain";
  return response;
}

LocalHttpServer::Response LocalHttpServer::Response::redirect(std::string location, int status) {
  Response response;
  response.status = status;
  response.headers.emplace_back("Location", std::move(location));
  return response;
}

LocalHttpServer::LocalHttpServer() : implementation_(std::make_unique<Implementation>()) {
  auto& server = implementation_->server;
  // Idle keep-alive connections are closed after one second.
  server.set_keep_alive_timeout(1);
  const auto handle = [this](const httplib::Request& in, httplib::Response& out) {
    Request request{in.method, in.path, in.target, {}};
    for (const auto& [name, value] : in.headers) request.headers.emplace(lowercase(name), value);
    Response response = respond(request);
    // The response answers the range itself: the server must not cut it again.
    if (!response.appliesRange) const_cast<httplib::Request&>(in).ranges.clear();

    out.status = response.status;
    for (const auto& [name, value] : response.headers) out.set_header(name, value);
    // An empty shared body counts as not shared and is sent whole through set_content.
    const bool shared = response.sharedBody && !response.sharedBody->empty();
    if (!response.interruption && !response.pace && !shared) {
      out.set_content(response.sharedBody ? *response.sharedBody : response.body, response.contentType);
      return;
    }
    const auto interruption = response.interruption;
    const auto pace = response.pace;
    const auto body =
        shared ? response.sharedBody : std::make_shared<const std::string>(std::move(response.body));
    auto interrupted = std::make_shared<bool>(false);
    Implementation* implementation = implementation_.get();
    // Paced pieces are a tenth of the body rounded up, at least 1: a 25-byte body goes out in
    // 3-byte pieces.
    const std::size_t piece = std::max<std::size_t>(1, (body->size() + 9) / 10);
    out.set_content_provider(body->size(), response.contentType,
                             [=](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               // The interruption fires once, on the first call at or past
                               // `after`. A drop ends the connection at once, and a stall ends it
                               // if the server stops meanwhile; otherwise sending continues.
                               if (interruption && offset >= interruption->after && !*interrupted) {
                                 *interrupted = true;
                                 if (interruption->kind == Interruption::Kind::drop) return false;
                                 if (implementation->waitForStop(interruption->stall)) return false;
                               }
                               std::size_t end = offset + length;
                               // Before the interruption, writes stop at `after`, so the next call
                               // starts exactly there: with after 100, a first call at offset 0
                               // for 4096 bytes writes 100.
                               if (interruption && !*interrupted) end = std::min(end, interruption->after);
                               if (pace) {
                                 // Every piece after the first waits for the pace and gives up if
                                 // the server stops.
                                 if (offset > 0 && implementation->waitForStop(*pace)) return false;
                                 end = std::min(end, offset + piece);
                               }
                               return sink.write(body->data() + offset, end - offset);
                             });
  };
  server.Get(".*", handle);
  server.Post(".*", handle);
  server.Put(".*", handle);
  server.Delete(".*", handle);

  // The port is chosen by the system; a non-positive result means binding failed.
  port_ = server.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("cannot listen on 127.0.0.1");
  // The thread captures server by reference; it stays valid because Implementation lives on the
  // heap until the destructor has joined the thread.
  implementation_->thread = std::thread([&server] { server.listen_after_bind(); });
  // Stopping before the loop runs would leave it running for good.
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

LocalHttpServer::~LocalHttpServer() {
  {
    // Setting the flag under the mutex before notifying means a writer cannot miss the wake-up
    // between its check and its wait.
    const std::lock_guard lock(implementation_->mutex);
    implementation_->stopping = true;
  }
  implementation_->wake.notify_all();
  implementation_->server.stop();
  implementation_->thread.join();
}

std::string LocalHttpServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

// Registering a path again replaces its handler.
void LocalHttpServer::route(std::string path, Handler handler) {
  const std::lock_guard lock(mutex_);
  routes_[std::move(path)] = std::move(handler);
}

void LocalHttpServer::serve(std::string path, std::string body) {
  // One shared string backs the body of every response for this path.
  route(std::move(path), [body = std::make_shared<const std::string>(std::move(body))](const Request&) {
    Response response;
    response.sharedBody = body;
    return response;
  });
}

std::vector<LocalHttpServer::Request> LocalHttpServer::requests() const {
  const std::lock_guard lock(mutex_);
  return requests_;
}

// Matching is exact on the path.
std::vector<LocalHttpServer::Request> LocalHttpServer::requests(std::string_view path) const {
  std::vector<Request> matching;
  for (auto& request : requests()) {
    if (request.path == path) matching.push_back(std::move(request));
  }
  return matching;
}

int LocalHttpServer::maxConcurrentRequests() const {
  const std::lock_guard lock(mutex_);
  return maxInFlight_;
}

LocalHttpServer::Response LocalHttpServer::ranged(const Request& request, const std::string& body,
                                                  const Validators& validators) {
  Response response;
  response.appliesRange = false;
  if (validators.etag) response.headers.emplace_back("ETag", *validators.etag);
  if (validators.lastModified) response.headers.emplace_back("Last-Modified", *validators.lastModified);
  const std::string range = request.header("Range");
  const std::string ifRange = request.header("If-Range");
  const bool strongTag = validators.etag && !validators.etag->starts_with("W/");
  const bool current = ifRange.empty() || (strongTag && ifRange == *validators.etag) ||
                       (validators.lastModified && ifRange == *validators.lastModified);
  if (range.empty() || !range.starts_with("bytes=") || !current) {
    response.body = body;
    return response;
  }
  const std::size_t start = std::stoull(range.substr(6));
  if (start >= body.size()) {
    response.status = 416;
    response.headers.emplace_back("Content-Range", "bytes */" + std::to_string(body.size()));
    return response;
  }
  response.status = 206;
  response.body = body.substr(start);
  response.headers.emplace_back("Content-Range", "bytes " + std::to_string(start) + "-" +
                                                     std::to_string(body.size() - 1) + "/" +
                                                     std::to_string(body.size()));
  return response;
}

// An unknown path gets 404. The Leaving guard lowers the in-flight count even when the handler
// throws.
LocalHttpServer::Response LocalHttpServer::respond(const Request& request) {
  Handler handler;
  {
    const std::lock_guard lock(mutex_);
    requests_.push_back(request);
    maxInFlight_ = std::max(maxInFlight_, ++inFlight_);
    if (const auto found = routes_.find(request.path); found != routes_.end()) handler = found->second;
  }
  struct Leaving {
    LocalHttpServer& server;
    ~Leaving() {
      const std::lock_guard lock(server.mutex_);
      --server.inFlight_;
    }
  } const leaving{*this};
  // Called outside the lock: a handler may block, or ask the server for its requests.
  return handler ? handler(request) : Response::text(404, "Not Found");
}

}  // namespace testsupport

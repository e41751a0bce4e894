#include "Support/LocalHttpServer.hpp"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <stdexcept>
#include <thread>

namespace testsupport {

namespace {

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
    std::unique_lock lock(mutex);
    if (!duration) {
      wake.wait(lock, [this] { return stopping; });
      return true;
    }
    return wake.wait_for(lock, *duration, [this] { return stopping; });
  }
};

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
  server.set_keep_alive_timeout(1);
  const auto handle = [this](const httplib::Request& in, httplib::Response& out) {
    Request request{in.method, in.path, in.target, {}};
    for (const auto& [name, value] : in.headers) request.headers.emplace(lowercase(name), value);
    const Response response = respond(request);

    out.status = response.status;
    for (const auto& [name, value] : response.headers) out.set_header(name, value);
    if (!response.interruption) {
      out.set_content(response.body, response.contentType);
      return;
    }
    const auto interruption = *response.interruption;
    auto body = std::make_shared<const std::string>(response.body);
    auto interrupted = std::make_shared<bool>(false);
    Implementation* implementation = implementation_.get();
    out.set_content_provider(body->size(), response.contentType,
                             [=](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               if (offset >= interruption.after && !*interrupted) {
                                 *interrupted = true;
                                 if (interruption.kind == Interruption::Kind::drop) return false;
                                 if (implementation->waitForStop(interruption.stall)) return false;
                               }
                               std::size_t end = offset + length;
                               if (!*interrupted) end = std::min(end, interruption.after);
                               return sink.write(body->data() + offset, end - offset);
                             });
  };
  server.Get(".*", handle);
  server.Post(".*", handle);
  server.Put(".*", handle);
  server.Delete(".*", handle);

  port_ = server.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("cannot listen on 127.0.0.1");
  implementation_->thread = std::thread([&server] { server.listen_after_bind(); });
  // Stopping before the loop runs would leave it running for good.
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

LocalHttpServer::~LocalHttpServer() {
  {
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

void LocalHttpServer::route(std::string path, Handler handler) {
  const std::lock_guard lock(mutex_);
  routes_[std::move(path)] = std::move(handler);
}

void LocalHttpServer::serve(std::string path, std::string body) {
  route(std::move(path), [body = std::move(body)](const Request&) {
    Response response;
    response.body = body;
    return response;
  });
}

std::vector<LocalHttpServer::Request> LocalHttpServer::requests() const {
  const std::lock_guard lock(mutex_);
  return requests_;
}

LocalHttpServer::Response LocalHttpServer::respond(const Request& request) {
  Handler handler;
  {
    const std::lock_guard lock(mutex_);
    requests_.push_back(request);
    if (const auto found = routes_.find(request.path); found != routes_.end()) handler = found->second;
  }
  // Called outside the lock: a handler may block, or ask the server for its requests.
  return handler ? handler(request) : Response::text(404, "Not Found");
}

}  // namespace testsupport

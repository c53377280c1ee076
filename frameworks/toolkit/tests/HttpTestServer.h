#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace brv::test {

// A small HTTP/1.1 server on 127.0.0.1 for the web-service tests: one connection per request
// ("Connection: close"), each answered by the handler on a thread of its own.
class HttpTestServer {
 public:
  struct Request {
    std::string method;
    std::string target;  // path and query as sent
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
    std::string path() const { return target.substr(0, target.find('?')); }
    std::string query() const {
      const auto q = target.find('?');
      return q == std::string::npos ? std::string() : target.substr(q + 1);
    }
  };
  struct Response {
    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    bool stall = false;            // send nothing until the server stops
    bool drop = false;             // close the connection without a reply
    std::size_t repeatBody = 1;    // the body is sent this many times (large replies)
    static constexpr std::size_t kEndless = std::size_t(-1);  // repeatBody: until the client goes
    // Each byte of the body after this pause (0: all at once), as a hostile server dribbles.
    std::chrono::milliseconds dribble{0};
    bool announceLength = true;    // without it the end of the body is the end of the connection
    bool chunked = false;          // each repetition of the body one chunk, no Content-Length
  };
  using Handler = std::function<Response(const Request&)>;

  // Listening from the start; with `accepting` false the connections wait in the queue until
  // acceptConnections(). A test that starts a program while the server runs uses that to start
  // the program before the server's threads: Qt starts programs with a clone that shares the
  // parent's memory, and the thread sanitizer's handling of a child of a process with threads
  // lands in the parent, whose thread it then stops checking (or ends, by its default).
  explicit HttpTestServer(Handler handler = {}, bool accepting = true) : handler_(std::move(handler)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int yes = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 64);
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    if (accepting) acceptConnections();
  }

  void acceptConnections() {
    if (!acceptor_.joinable() && !stopping_) acceptor_ = std::thread([this] { acceptLoop(); });
  }

  ~HttpTestServer() { stop(); }

  void stop() {
    if (stopping_.exchange(true)) return;
    {
      std::lock_guard lock(mutex_);
      stopped_.notify_all();
    }
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    if (acceptor_.joinable()) acceptor_.join();
    std::vector<std::thread> workers;
    {
      std::lock_guard lock(mutex_);
      workers.swap(workers_);
    }
    for (auto& t : workers) t.join();
  }

  void setHandler(Handler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
  }

  int port() const { return port_; }
  std::string url(const std::string& path = "/") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  std::vector<Request> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  // The body bytes the client has taken so far, over every connection: what the server could
  // hand to the socket (chunk framing not counted).
  std::size_t sentBodyBytes() const { return sentBodyBytes_.load(); }
  // The connections answered and closed so far.
  std::size_t closedConnections() const { return closedConnections_.load(); }

  // A port on which nothing listens (bound, then closed).
  static int closedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
  }

 private:
  void acceptLoop() {
    while (!stopping_) {
      const int client = ::accept(fd_, nullptr, nullptr);
      if (client < 0) {
        if (stopping_) return;
        continue;
      }
      std::lock_guard lock(mutex_);
      workers_.emplace_back([this, client] { serve(client); });
    }
  }

  static bool readRequest(int fd, Request& request) {
    std::string data;
    char buffer[8192];
    std::size_t headerEnd;
    while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      data.append(buffer, std::size_t(n));
    }
    const std::string head = data.substr(0, headerEnd);
    std::string rest = data.substr(headerEnd + 4);
    std::size_t lineEnd = head.find("\r\n");
    const std::string first = head.substr(0, lineEnd);
    const auto s1 = first.find(' '), s2 = first.rfind(' ');
    request.method = first.substr(0, s1);
    request.target = first.substr(s1 + 1, s2 - s1 - 1);
    while (lineEnd != std::string::npos) {
      const std::size_t next = head.find("\r\n", lineEnd + 2);
      const std::string line = head.substr(lineEnd + 2, next == std::string::npos ? std::string::npos : next - lineEnd - 2);
      const auto colon = line.find(':');
      if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        for (auto& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        request.headers[name] = value;
      }
      lineEnd = next;
    }
    std::size_t length = 0;
    if (auto it = request.headers.find("content-length"); it != request.headers.end()) length = std::stoul(it->second);
    while (rest.size() < length) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      rest.append(buffer, std::size_t(n));
    }
    request.body = rest.substr(0, length);
    return true;
  }

  // False once the client has gone.
  static bool sendAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
      const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
      if (n <= 0) return false;
      data += n;
      size -= std::size_t(n);
    }
    return true;
  }

  bool sendBody(int fd, const char* data, std::size_t size) {
    if (!sendAll(fd, data, size)) return false;
    sentBodyBytes_ += size;
    return true;
  }

  void serve(int fd) {
    Request request;
    if (!readRequest(fd, request)) {
      ::close(fd);
      return;
    }
    Handler handler;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
      handler = handler_;
    }
    Response response = handler ? handler(request) : Response{};
    if (response.drop) {
      ::shutdown(fd, SHUT_RDWR);
      ::close(fd);
      return;
    }
    if (response.stall) {
      std::unique_lock lock(mutex_);
      stopped_.wait(lock, [this] { return stopping_.load(); });
      ::close(fd);
      return;
    }
    std::string head = "HTTP/1.1 " + std::to_string(response.status) + " Status\r\n";
    if (response.chunked) head += "Transfer-Encoding: chunked\r\n";
    else if (response.announceLength)
      head += "Content-Length: " + std::to_string(response.body.size() * response.repeatBody) + "\r\n";
    head += "Connection: close\r\n";
    for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
    head += "\r\n";
    bool open = sendAll(fd, head.data(), head.size());
    char chunkHead[32];
    std::snprintf(chunkHead, sizeof chunkHead, "%zx\r\n", response.body.size());
    for (std::size_t i = 0; open && i < response.repeatBody && !stopping_; ++i) {
      if (response.chunked) {
        open = sendAll(fd, chunkHead, std::strlen(chunkHead)) && sendBody(fd, response.body.data(), response.body.size()) &&
               sendAll(fd, "\r\n", 2);
        continue;
      }
      if (response.dribble.count() == 0) {
        open = sendBody(fd, response.body.data(), response.body.size());
        continue;
      }
      for (std::size_t b = 0; open && b < response.body.size() && !stopping_; ++b) {
        {
          std::unique_lock lock(mutex_);
          if (stopped_.wait_for(lock, response.dribble, [this] { return stopping_.load(); })) break;
        }
        open = sendBody(fd, response.body.data() + b, 1);
      }
    }
    if (open && response.chunked) sendAll(fd, "0\r\n\r\n", 5);
    ::shutdown(fd, SHUT_WR);
    char drain[256];
    while (::recv(fd, drain, sizeof drain, 0) > 0) {
    }
    ::close(fd);
    ++closedConnections_;
  }

  Handler handler_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> sentBodyBytes_{0};
  std::atomic<std::size_t> closedConnections_{0};
  mutable std::mutex mutex_;
  std::condition_variable stopped_;
  std::vector<Request> requests_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace brv::test

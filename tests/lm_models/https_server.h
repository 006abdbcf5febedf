// A scripted HTTPS/1.1 server on 127.0.0.1 for the download tests: a
// certificate made at start, one thread per connection, one request per
// connection, replies chosen by path.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace orv::testhttp {

struct Chunk {
  std::string data;
  int delay_ms = 0;  // pause before this chunk is sent
};

struct Reply {
  int status = 200;
  std::vector<std::string> headers;  // extra "Name: value" lines
  std::vector<Chunk> chunks;         // the body, sent piece by piece
  // Content-Length to announce; default the body's length. A larger value
  // with the connection closed after the chunks is a transfer cut short.
  std::optional<std::uint64_t> content_length;
  int head_delay_ms = 0;  // pause before the status line
  bool stall = false;     // after the chunks, send nothing more until the client leaves
};

// A whole body in one chunk.
Reply body_reply(std::string body);

struct Request {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;  // names as sent
  // Value of the first header of that name (case-insensitive), or none.
  std::optional<std::string> header(const std::string& name) const;
};

class HttpsServer {
 public:
  HttpsServer();
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  void route(const std::string& path, Reply reply);
  std::string base() const;  // "https://127.0.0.1:PORT"
  // PEM file of the server's self-signed certificate, to trust it.
  const std::string& ca_file() const { return ca_file_; }
  std::vector<Request> requests() const;
  // Connections that are still being served.
  int open_connections() const { return open_.load(); }

 private:
  void accept_loop();
  void serve(int fd);

  std::string dir_;
  std::string ca_file_;
  void* ctx_ = nullptr;  // SSL_CTX
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> open_{0};
  std::thread acceptor_;
  mutable std::mutex mu_;
  std::map<std::string, Reply> routes_;
  std::vector<Request> requests_;
  std::vector<std::thread> workers_;
  std::vector<int> conn_fds_;
};

// A plain TCP listener on 127.0.0.1 that only counts the connections made to
// it and closes them; stands in for a proxy that must never be used.
class ConnectionCounter {
 public:
  ConnectionCounter();
  ~ConnectionCounter();
  ConnectionCounter(const ConnectionCounter&) = delete;
  ConnectionCounter& operator=(const ConnectionCounter&) = delete;
  int port() const { return port_; }
  int connections() const { return count_.load(); }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> count_{0};
  std::thread thread_;
};

// gzip (RFC 1952) of a byte string, for Content-Encoding tests.
std::string gzip(const std::string& data);

}  // namespace orv::testhttp

/*
 * Implements the scripted HTTPS test server and two standalone helpers. The constructor makes a
 * temporary folder, a fresh self-signed EC certificate saved there as ca.pem, a TLS context and a
 * loopback listener on a port the kernel picks, then starts an accept thread. Each accepted
 * connection gets its own worker thread. The worker does the handshake, reads one request head,
 * records it, looks up the Reply by exact path under the shared mutex (404 if none), and writes
 * the head and chunks with their scripted delays. The destructor sets stop_, shuts down the
 * listener and every open connection, and joins all threads before freeing the context and folder.
 */
#include "https_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <strings.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>

namespace orv::testhttp {
namespace {

// Every setup failure throws, so a test fails while building the server instead of running against
// a half-built one.
[[noreturn]] void fail(const std::string& what) { throw std::runtime_error("test https server: " + what); }

// Builds the extension from its config-string form, with the certificate as both issuer and
// subject. X509_add_ext stores a copy, so the local one is freed.
void add_ext(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) fail("extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A self-signed certificate for 127.0.0.1 and localhost, valid for a day.
std::pair<EVP_PKEY*, X509*> make_certificate() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (key == nullptr) fail("key");
  X509* cert = X509_new();
  // Version value 2 is X.509 v3, which the extensions below need.
  X509_set_version(cert, 2);
  // A random serial, masked to 31 bits so it stays a non-negative long.
  ASN1_INTEGER_set(X509_get_serialNumber(cert), static_cast<long>(std::random_device{}() & 0x7fffffff));
  // Valid from one hour before now until 86400 s (one day) after.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  // Issuer equals subject: the certificate signs itself.
  X509_set_issuer_name(cert, name);
  // Marked as a CA, so the same certificate can be trusted as the root in ca.pem and also serve as
  // the server's certificate.
  add_ext(cert, NID_basic_constraints, "critical,CA:TRUE");
  // Covers both the IP that base() uses and the name localhost.
  add_ext(cert, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  add_ext(cert, NID_subject_key_identifier, "hash");
  if (X509_sign(cert, key, EVP_sha256()) == 0) fail("sign");
  return {key, cert};
}

int listen_loopback(int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) fail("socket");
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) fail("bind");
  if (::listen(fd, 64) != 0) fail("listen");
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

// Reason phrase for the status line. Codes not listed get the generic word "Status".
const char* reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 307:
      return "Temporary Redirect";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

// Sleeps up to ms, in short steps, returning false once the server stops.
bool nap(const std::atomic<bool>& stop, int ms) {
  // Checks stop every 10 ms, so a long scripted delay holds up shutdown by only about 10 ms. With
  // ms of 0 it returns at once, false only if already stopped.
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (stop.load()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return !stop.load();
}

// SSL_write_ex may send less than asked, so this loops until all is sent. It returns false on any
// failed write, such as when the client has gone or the socket was shut down.
bool write_all(SSL* ssl, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    size_t n = 0;
    if (SSL_write_ex(ssl, data.data() + done, data.size() - done, &n) != 1) return false;
    done += n;
  }
  return true;
}

}  // namespace

// One chunk with no delay. Status 200 and a Content-Length equal to the body length come from
// Reply's defaults.
Reply body_reply(std::string body) {
  Reply r;
  r.chunks.push_back({std::move(body), 0});
  return r;
}

// A linear scan, so the first match wins when a header is repeated.
std::optional<std::string> Request::header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
  return std::nullopt;
}

HttpsServer::HttpsServer() {
  // Writing to a client that has closed would otherwise raise SIGPIPE and end the whole test
  // process, so the signal is ignored process-wide.
  std::signal(SIGPIPE, SIG_IGN);
  // mkdtemp replaces the six X's in place, so the template must be a writable array.
  char tmpl[] = "/tmp/orv-https-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) fail("mkdtemp");
  dir_ = tmpl;
  ca_file_ = dir_ + "/ca.pem";

  auto [key, cert] = make_certificate();
  FILE* f = std::fopen(ca_file_.c_str(), "w");
  if (f == nullptr) fail("ca file");
  PEM_write_X509(f, cert);
  std::fclose(f);

  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (ctx == nullptr || SSL_CTX_use_certificate(ctx, cert) != 1 || SSL_CTX_use_PrivateKey(ctx, key) != 1)
    fail("ssl context");
  // The context keeps its own references, so the local key and certificate can be released.
  X509_free(cert);
  EVP_PKEY_free(key);
  ctx_ = ctx;

  listen_fd_ = listen_loopback(port_);
  // The acceptor starts last, after ctx_ and listen_fd_ are set, because the workers it spawns
  // read them.
  acceptor_ = std::thread([this] { accept_loop(); });
}

// Order matters here. Shutting down the listening socket wakes the blocked accept4, so the
// acceptor sees stop_ and exits. Once it is joined, workers_ no longer grows. Shutting down each
// connection then makes reading or stalled workers return, and each worker closes its own
// descriptor.
HttpsServer::~HttpsServer() {
  stop_ = true;
  ::shutdown(listen_fd_, SHUT_RDWR);
  acceptor_.join();
  ::close(listen_fd_);
  {
    std::lock_guard lock(mu_);
    // This is a shutdown, not a close: the worker still owns the descriptor and closes it in
    // finish.
    for (int fd : conn_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  for (auto& t : workers_) t.join();
  SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

void HttpsServer::route(const std::string& path, Reply reply) {
  std::lock_guard lock(mu_);
  routes_[path] = std::move(reply);
}

std::string HttpsServer::base() const { return "https://127.0.0.1:" + std::to_string(port_); }

std::vector<Request> HttpsServer::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

// A failed accept is retried unless the server is stopping. Each new descriptor is listed and
// counted under mu_ before its worker starts, so the destructor can always reach it.
void HttpsServer::accept_loop() {
  while (!stop_.load()) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (stop_.load()) return;
      continue;
    }
    std::lock_guard lock(mu_);
    conn_fds_.push_back(fd);
    ++open_;
    workers_.emplace_back([this, fd] {
      serve(fd);
      // open_ drops only after serve has closed the connection.
      --open_;
    });
  }
}

void HttpsServer::serve(int fd) {
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
  SSL_set_fd(ssl, fd);
  // finish is the one cleanup path for every exit. It closes the descriptor under mu_ right after
  // erasing it from conn_fds_, so the destructor never shuts down a number that was already closed
  // and reused.
  auto finish = [&] {
    SSL_free(ssl);
    ::shutdown(fd, SHUT_RDWR);
    // The descriptor is closed by whoever removes it from the list.
    std::lock_guard lock(mu_);
    std::erase(conn_fds_, fd);
    ::close(fd);
  };
  if (SSL_accept(ssl) != 1) {
    finish();
    return;
  }

  std::string head;
  char buf[4096];
  // Reads until the blank line that ends the head, or stops after at least 64 KiB. Bytes after the
  // blank line, such as a body, are ignored.
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
    int n = SSL_read(ssl, buf, sizeof buf);
    if (n <= 0) {
      finish();
      return;
    }
    head.append(buf, static_cast<size_t>(n));
  }

  // Parses "METHOD PATH VERSION". The path keeps any query string, and routes must match it
  // exactly.
  Request req;
  size_t line_end = head.find("\r\n");
  std::string first = head.substr(0, line_end);
  size_t sp1 = first.find(' ');
  size_t sp2 = first.find(' ', sp1 + 1);
  req.method = first.substr(0, sp1);
  req.path = first.substr(sp1 + 1, sp2 - sp1 - 1);
  size_t pos = line_end + 2;
  while (true) {
    size_t e = head.find("\r\n", pos);
    // An empty line marks the end of the headers.
    if (e == std::string::npos || e == pos) break;
    std::string line = head.substr(pos, e - pos);
    size_t colon = line.find(':');
    // Spaces after the colon are trimmed; trailing spaces are kept.
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    req.headers.emplace_back(line.substr(0, colon), value);
    pos = e + 2;
  }

  Reply reply;
  {
    std::lock_guard lock(mu_);
    // Every request is recorded, including one with no route.
    requests_.push_back(req);
    auto it = routes_.find(req.path);
    if (it != routes_.end()) {
      // The Reply is copied, so route() can replace it while this one is being sent.
      reply = it->second;
    } else {
      reply.status = 404;
      reply.chunks.push_back({"not found", 0});
    }
  }

  std::uint64_t body_len = 0;
  for (const auto& c : reply.chunks) body_len += c.data.size();
  std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
  for (const auto& h : reply.headers) out += h + "\r\n";
  out += "Content-Length: " + std::to_string(reply.content_length.value_or(body_len)) + "\r\n";
  // Every reply closes the connection, one request per connection.
  out += "Connection: close\r\n\r\n";

  // Each delay comes before its write. A stop during a nap, or a failed write, skips everything
  // after it.
  bool ok = nap(stop_, reply.head_delay_ms) && write_all(ssl, out);
  for (const auto& c : reply.chunks) {
    if (!ok) break;
    ok = nap(stop_, c.delay_ms) && write_all(ssl, c.data);
  }
  if (ok && reply.stall) {
    // Hold the connection silently until the client goes away.
    pollfd p{fd, POLLIN, 0};
    while (!stop_.load()) {
      // The 20 ms poll timeout lets the loop notice stop_. A read of zero or an error means the
      // client has left.
      if (::poll(&p, 1, 20) > 0) {
        int n = SSL_read(ssl, buf, sizeof buf);
        if (n <= 0) break;
      }
    }
  } else if (ok) {
    // TLS close_notify is sent only when the reply finished normally.
    SSL_shutdown(ssl);
  }
  finish();
}

// Accepts each connection and closes it at once. A connection that arrives after stop_ is set,
// such as the destructor's wake-up, is not counted.
ConnectionCounter::ConnectionCounter() {
  fd_ = listen_loopback(port_);
  thread_ = std::thread([this] {
    while (!stop_.load()) {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      if (!stop_.load()) ++count_;
      ::close(c);
    }
  });
}

// The shutdown wakes the blocked accept4 so the thread can see stop_.
ConnectionCounter::~ConnectionCounter() {
  stop_ = true;
  ::shutdown(fd_, SHUT_RDWR);
  thread_.join();
  ::close(fd_);
}

// windowBits of 15 + 16 makes zlib write a gzip wrapper instead of its own. The buffer is
// deflateBound plus 32 bytes, so a single Z_FINISH call must end the stream; anything else throws.
std::string gzip(const std::string& data) {
  z_stream z{};
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) fail("deflateInit2");
  std::string out(deflateBound(&z, data.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) fail("deflate");
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace orv::testhttp

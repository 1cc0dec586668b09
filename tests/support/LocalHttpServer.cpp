/*
 * Serves files from a folder on a loopback port, using one thread that takes connections in turn.
 * The constructor prepares the optional TLS context, the socket and the wake pipe before it starts
 * the thread; serve() then polls the socket and the pipe together and passes each connection to
 * handle(), which reads one request, answers it and returns for the close. The mutex guards the
 * request log, the handshake failures and the paths with special behaviour, which the test's
 * threads and the serving thread share.
 */
#include "support/LocalHttpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>

namespace qrv::test {

namespace {

// Largest request head read; the tool's requests are a few hundred bytes.
constexpr std::size_t kMaxHead = 16 * 1024;
// An endless body ends here even if the client never hangs up.
constexpr std::size_t kMaxEndless = 1024u * 1024 * 1024;

// One accepted connection, plain or inside TLS.
struct Conn {
  int fd = -1;
  SSL* ssl = nullptr;

  ssize_t recvSome(char* buf, std::size_t n) const {
    if (ssl) return SSL_read(ssl, buf, static_cast<int>(n));
    return ::recv(fd, buf, n, 0);
  }
  // A send may take only part of the data, so this loops until all of it is out. On a plain socket
  // MSG_NOSIGNAL turns a client that hung up into a false return instead of a SIGPIPE that would
  // end the test process.
  bool sendAll(const char* data, std::size_t n) const {
    while (n > 0) {
      const ssize_t k =
          ssl ? SSL_write(ssl, data, static_cast<int>(n)) : ::send(fd, data, n, MSG_NOSIGNAL);
      if (k <= 0) return false;
      data += k;
      n -= static_cast<std::size_t>(k);
    }
    return true;
  }
};

std::string percentDecoded(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Needs two characters after the '%': "a%20b" becomes "a b", while a '%' nearer the end is
    // copied as it stands.
    if (s[i] == '%' && i + 2 < s.size()) {
      out.push_back(static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

}  // namespace

// Defined here so that the header needs no OpenSSL types. SSL_CTX_free accepts null, so a setup
// that stopped early is cleaned up too.
struct LocalHttpServer::TlsContext {
  SSL_CTX* ctx = nullptr;
  ~TlsContext() { SSL_CTX_free(ctx); }
};

// A fresh P-256 key and a certificate for 127.0.0.1 signed by itself: right
// for the address, trusted by nobody.
bool LocalHttpServer::setUpTls() {
  tls_ = std::make_shared<TlsContext>();
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), &X509_free);
  if (!key || !cert) return false;
  // The field counts from zero, so 2 means X.509 version 3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  // Valid from a minute ago for one hour, so a check in the same second as the start does not find
  // it not yet valid.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(cert.get(), name);
  // Clients match an address against the subject alternative name, so the IP entry is what makes
  // the certificate right for 127.0.0.1.
  X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, nullptr, NID_subject_alt_name,
                                            const_cast<char*>("IP:127.0.0.1"));
  if (!san) return false;
  X509_add_ext(cert.get(), san, -1);
  X509_EXTENSION_free(san);
  // Signing comes after every field is set, because the signature covers them all.
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0) return false;
  tls_->ctx = SSL_CTX_new(TLS_server_method());
  return tls_->ctx && SSL_CTX_use_certificate(tls_->ctx, cert.get()) == 1 &&
         SSL_CTX_use_PrivateKey(tls_->ctx, key.get()) == 1;
}

LocalHttpServer::LocalHttpServer(std::filesystem::path root, Transport transport)
    : root_(std::move(root)) {
  if (transport == Transport::SelfSignedTls && !setUpTls()) {
    error_ = "cannot make the self-signed certificate";
    return;
  }
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, which getsockname reads back below; servers running
  // side by side therefore do not collide.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 8) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
      ::pipe2(wake_, O_CLOEXEC) != 0) {
    error_ = std::string("cannot listen on 127.0.0.1: ") + std::strerror(errno);
    return;
  }
  port_ = ntohs(addr.sin_port);
  ok_ = true;
  // Started last, since the thread uses the descriptors and the TLS context set up above.
  thread_ = std::thread([this] { serve(); });
}

LocalHttpServer::~LocalHttpServer() {
  stop();
  // The pipe is closed only after stop() has joined the thread that polls it.
  for (int& fd : wake_)
    if (fd >= 0) ::close(fd);
}

std::string LocalHttpServer::url(const std::string& path) const {
  return (tls_ ? "https" : "http") + std::string("://127.0.0.1:") + std::to_string(port_) + "/" +
         path;
}

void LocalHttpServer::serveEndless(const std::string& path) {
  std::lock_guard lock(mutex_);
  endless_.insert(path);
}

void LocalHttpServer::serveTrickling(const std::string& path, std::chrono::milliseconds interval) {
  std::lock_guard lock(mutex_);
  trickling_[path] = interval;
}

void LocalHttpServer::stop() {
  if (thread_.joinable()) {
    // The byte is never read back, so the pipe stays readable and wakes whichever poll the thread
    // reaches next, in serve() or in a trickling reply. A second stop() finds nothing to join or
    // close.
    const char byte = 0;
    [[maybe_unused]] const ssize_t n = ::write(wake_[1], &byte, 1);
    thread_.join();
  }
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    listen_fd_ = -1;
  }
}

std::vector<std::string> LocalHttpServer::requests() {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<std::string> LocalHttpServer::tlsFailures() {
  std::lock_guard lock(mutex_);
  return tls_failures_;
}

void LocalHttpServer::serve() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Looked at before the listening socket, so a stop wins over a connection that is already
    // waiting.
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    handle(fd);
    ::close(fd);
  }
}

void LocalHttpServer::handle(int fd) {
  Conn conn{fd, nullptr};
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl(nullptr, &SSL_free);
  if (tls_) {
    ssl.reset(SSL_new(tls_->ctx));
    if (!ssl) return;
    SSL_set_fd(ssl.get(), fd);
    // A client that refuses the certificate normally ends up here; the reason is kept for
    // tlsFailures() and no request is logged.
    if (SSL_accept(ssl.get()) != 1) {
      const char* reason = ERR_reason_error_string(ERR_get_error());
      ERR_clear_error();
      std::lock_guard lock(mutex_);
      tls_failures_.push_back(reason ? reason : "unknown");
      return;
    }
    conn.ssl = ssl.get();
  }
  std::string head;
  char buf[4096];
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < kMaxHead) {
    pollfd p{fd, POLLIN, 0};
    // A client that stays silent for 5 seconds is dropped, so it cannot hold up the single serving
    // thread for good.
    if (::poll(&p, 1, 5000) <= 0) return;
    const ssize_t n = conn.recvSome(buf, sizeof buf);
    if (n <= 0) return;
    head.append(buf, static_cast<std::size_t>(n));
  }
  // "GET /a%20b HTTP/1.1" gives the method "GET" and the path "a b", the form in which the special
  // paths are registered and the log is kept.
  std::istringstream line(head.substr(0, head.find("\r\n")));
  std::string method, target;
  line >> method >> target;
  const std::string path = target.empty() ? "" : percentDecoded(target.substr(1));
  bool endless = false;
  std::optional<std::chrono::milliseconds> trickle;
  {
    // The log entry is made before any reply, so a test that has its answer also finds the
    // request. The settings are copied out so that slow sending does not hold the lock.
    std::lock_guard lock(mutex_);
    requests_.push_back(path);
    endless = endless_.count(path) > 0;
    if (const auto it = trickling_.find(path); it != trickling_.end()) trickle = it->second;
  }
  if (endless) {
    // Without a length, the body lasts until the connection closes, so the client cannot know its
    // size beforehand.
    const std::string reply = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n";
    if (!conn.sendAll(reply.data(), reply.size())) return;
    const std::string zeros(64 * 1024, '\0');
    for (std::size_t sent = 0; sent < kMaxEndless; sent += zeros.size())
      if (!conn.sendAll(zeros.data(), zeros.size())) return;
    return;
  }
  const std::filesystem::path file = root_ / path;
  std::ifstream in(file, std::ios::binary);
  const bool found = method == "GET" && path.find("..") == std::string::npos &&
                     std::filesystem::is_regular_file(file) && in;
  std::string body, status = "404 Not Found";
  if (found) {
    body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    status = "200 OK";
  }
  const std::string reply_head = "HTTP/1.1 " + status +
                                 "\r\nContent-Length: " + std::to_string(body.size()) +
                                 "\r\nConnection: close\r\n\r\n";
  if (found && trickle) {
    if (!conn.sendAll(reply_head.data(), reply_head.size())) return;
    for (const char byte : body) {
      // Waits the interval, or less when stop() is called.
      pollfd wake{wake_[0], POLLIN, 0};
      // Zero means the interval passed quietly. Anything else, normally the byte from stop(),
      // abandons the body short of its announced length.
      if (::poll(&wake, 1, static_cast<int>(trickle->count())) != 0) return;
      if (!conn.sendAll(&byte, 1)) return;
    }
  } else {
    const std::string reply = reply_head + body;
    conn.sendAll(reply.data(), reply.size());
  }
  // Sends the TLS closing alert, which lets the client tell a finished reply from a cut
  // connection.
  if (conn.ssl) SSL_shutdown(conn.ssl);
}

}  // namespace qrv::test

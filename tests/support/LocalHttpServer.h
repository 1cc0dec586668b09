#pragma once
// A small HTTP/1.1 file server on 127.0.0.1 for tests of downloads: it serves
// the files below a folder (GET only, one connection at a time, each closed
// after its reply), answers 404 for anything else, and can serve a path as an
// endless body without a length, or trickle a file a byte at a time, the way
// a hostile server would. With TLS it
// presents a self-signed certificate that no client should trust.
//
//   qrv::test::LocalHttpServer server(tree);
//   ASSERT_TRUE(server.ok()) << server.error();
//   run({"update", "-p", server.url("profile.json")});
//   server.stop();  // later connections are refused, as with no server
//
// Contract: construction never throws; the serving thread ends with stop()
// or the destructor. requests() may be called from any thread.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace qrv::test {

class LocalHttpServer {
 public:
  // Plain HTTP, or HTTPS with a self-signed certificate made at start (for
  // tests that a client refuses it).
  enum class Transport { Http, SelfSignedTls };

  explicit LocalHttpServer(std::filesystem::path root, Transport transport = Transport::Http);
  ~LocalHttpServer();
  LocalHttpServer(const LocalHttpServer&) = delete;
  LocalHttpServer& operator=(const LocalHttpServer&) = delete;

  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }
  int port() const { return port_; }
  // "http://127.0.0.1:<port>/" + path ("https://" with TLS).
  std::string url(const std::string& path) const;

  // Serves `path` (as requested, without the leading '/') as a body of
  // zeros without Content-Length, until the client hangs up.
  void serveEndless(const std::string& path);
  // Serves the file at `path` with its true Content-Length but one byte every
  // `interval`, until it is all sent, the client hangs up or stop().
  void serveTrickling(const std::string& path, std::chrono::milliseconds interval);
  // Stops serving and closes the listening socket.
  void stop();
  // The decoded paths of the requests served so far, in order.
  std::vector<std::string> requests();
  // Why each failed TLS handshake failed (OpenSSL's reason text), in order.
  std::vector<std::string> tlsFailures();

 private:
  void serve();
  void handle(int fd);
  bool setUpTls();

  struct TlsContext;

  std::filesystem::path root_;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = 0;
  bool ok_ = false;
  std::string error_;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> requests_;
  std::set<std::string> endless_;
  std::map<std::string, std::chrono::milliseconds> trickling_;
  std::vector<std::string> tls_failures_;
  std::shared_ptr<TlsContext> tls_;
};

}  // namespace qrv::test

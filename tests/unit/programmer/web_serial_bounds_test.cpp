// The web serial bridge under clients that do not behave: more of them than
// it serves, clients that hold a connection and say nothing, an accept that
// fails for want of descriptors, and upgrade requests that end just as the
// handshake guard fires. The lent device is an echo in memory.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "link/DebugLog.h"
#include "programmer/WebSerialService.h"
#include "support/TempDir.h"
#include "support/WsClient.h"

namespace qrv {
namespace {

using json = nlohmann::json;
using Bytes = std::vector<std::uint8_t>;
using Client = test::WsClient;
using std::chrono::milliseconds;

const json kInfo = {{"action", "info"}};
json openReq() {
  return {{"action", "open"}, {"params", {{"device", "VIRTUAL"}, {"baudrate", 115200}}}};
}
json closeReq() {
  return {{"action", "close"}, {"params", {{"device", "VIRTUAL"}}}};
}
json writeReq(const Bytes& bytes) {
  return {{"action", "write"}, {"params", {{"device", "VIRTUAL"}, {"buff", bytes}}}};
}

// Sends back what is written to it.
class EchoDevice : public SerialDevice {
 public:
  bool open(std::uint32_t) override {
    std::lock_guard lock(m_);
    open_ = true;
    return true;
  }
  bool close() override {
    std::lock_guard lock(m_);
    open_ = false;
    pending_.clear();
    return true;
  }
  bool write(std::span<const std::uint8_t> bytes) override {
    std::lock_guard lock(m_);
    pending_.insert(pending_.end(), bytes.begin(), bytes.end());
    return true;
  }
  std::vector<std::uint8_t> read(double) override {
    std::lock_guard lock(m_);
    return std::exchange(pending_, {});
  }
  bool isOpen() {
    std::lock_guard lock(m_);
    return open_;
  }

 private:
  std::mutex m_;
  bool open_ = false;
  Bytes pending_;
};

struct Bridge {
  explicit Bridge(WebServiceLimits limits)
      : service("127.0.0.1", 0, "VIRTUAL", device, std::string(), limits) {
    if (service.start()) port = service.boundPort();
  }
  EchoDevice device;
  WebSerialService service;
  int port = 0;
};

// A plain TCP connection to the bridge, for clients that do what a WebSocket
// client would not: stay silent, send half a request, leave at any moment.
class RawClient {
 public:
  RawClient() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    timeval tv{Client::kClientTimeoutSec, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  explicit RawClient(int port) : RawClient() { connect(port); }
  ~RawClient() { close(); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connect(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  bool send(const std::string& text) {
    return ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
  }
  // The status code of the server's answer; 0 when none came.
  int status() {
    std::string head;
    char buf[512];
    while (head.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) break;
      head.append(buf, static_cast<std::size_t>(n));
    }
    if (head.rfind("HTTP/1.1 ", 0) != 0 || head.size() < 12) return 0;
    return std::stoi(head.substr(9, 3));
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

const std::string kUpgrade =
    "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";

// A client that gets in once a slot is free: the bridge frees it when it has
// seen the leaving client's connection end, a moment after the test did.
std::unique_ptr<Client> admitted(int port) {
  for (int i = 0; i < 100; ++i) {
    auto c = std::make_unique<Client>(port);
    if (c->ok()) return c;
    std::this_thread::sleep_for(milliseconds(20));
  }
  return nullptr;
}

TEST(WebBridgeBounds, ClientsOverTheCapAreRefusedAtOnceWith503) {
  WebServiceLimits limits;
  limits.max_connections = 3;
  Bridge b(limits);
  ASSERT_NE(b.port, 0);

  // A connection counts from its accept, before any request came.
  RawClient silent(b.port);
  auto first = std::make_unique<Client>(b.port);
  Client second(b.port);
  ASSERT_TRUE(first->ok() && second.ok());
  for (int i = 0; i < 5; ++i) {
    Client over(b.port);
    EXPECT_FALSE(over.ok());
    EXPECT_EQ(over.status(), 503);
  }
  // A refused client takes no slot: each that leaves lets exactly one in.
  silent.close();
  auto third = admitted(b.port);
  ASSERT_TRUE(third);
  EXPECT_TRUE(third->request(kInfo).has_value());
  EXPECT_EQ(Client(b.port).status(), 503);
  first.reset();
  auto fourth = admitted(b.port);
  ASSERT_TRUE(fourth);
  EXPECT_EQ(Client(b.port).status(), 503);
  EXPECT_TRUE(second.done(openReq())) << "those inside are served as before";
}

TEST(WebBridgeBounds, SilentClientsAreClosedButNeverTheOwner) {
  WebServiceLimits limits;
  limits.client_idle_ms = 400;
  Bridge b(limits);
  ASSERT_NE(b.port, 0);

  Client owner(b.port);
  ASSERT_TRUE(owner.done(openReq()));
  {
    Client silent(b.port);
    ASSERT_TRUE(silent.ok());
    EXPECT_FALSE(silent.next().has_value());
    EXPECT_FALSE(silent.timedOut()) << "the bridge closes a client that only listens";
  }
  // Every message counts: one every eighth of the idle time keeps a client in
  // for several idle times.
  Client talker(b.port);
  ASSERT_TRUE(talker.ok());
  for (int i = 0; i < 24; ++i) {
    ASSERT_TRUE(talker.request(kInfo).has_value()) << "request " << i;
    std::this_thread::sleep_for(milliseconds(limits.client_idle_ms / 8));
  }
  // The owner has said nothing all this time and still holds the device.
  ASSERT_TRUE(owner.done(writeReq({1, 2, 3})));
  EXPECT_EQ(owner.incoming(3), (Bytes{1, 2, 3}));
  EXPECT_TRUE(b.device.isOpen());
  // Once it gave the device back it is a client like any other.
  ASSERT_TRUE(owner.done(closeReq()));
  EXPECT_FALSE(owner.next().has_value());
  EXPECT_FALSE(owner.timedOut());
}

// The lowest descriptor number free in this process.
int lowestFreeDescriptor() {
  const int fd = ::dup(0);
  ::close(fd);
  return fd;
}

int countLines(const std::string& path, const std::string& part) {
  std::ifstream in(path);
  int n = 0;
  for (std::string line; std::getline(in, line);) n += line.find(part) != std::string::npos;
  return n;
}

TEST(WebBridgeBounds, AcceptOutOfDescriptorsWaitsBeforeRetryingAndRecovers) {
#ifdef QRV_SANITIZED_BUILD
  // The sanitizers' own checks open descriptors (a pipe to test memory)
  // the first time they meet a type; with the table full on purpose they
  // fail and report Boost's handlers. The plain build runs this test.
  GTEST_SKIP() << "needs a descriptor table the sanitizers do not share";
#endif
  test::TempDir dir("qrv_webport");
  const std::string log = dir.file("debug.log");
  ASSERT_TRUE(dlog::open(log));
  Bridge b(WebServiceLimits{});
  ASSERT_NE(b.port, 0);
  RawClient waiting;  // its descriptor exists before the table is closed

  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit tight = saved;
  tight.rlim_cur = static_cast<rlim_t>(lowestFreeDescriptor());
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  // The kernel completes the connection; the bridge cannot take it.
  const bool connected = waiting.connect(b.port);
  std::this_thread::sleep_for(milliseconds(600));
  ::setrlimit(RLIMIT_NOFILE, &saved);
  const double elapsed_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  ASSERT_TRUE(connected);

  // Served once a descriptor is free again.
  ASSERT_TRUE(waiting.send(kUpgrade));
  EXPECT_EQ(waiting.status(), 101);
  dlog::close();

  // One retry per pause at most: a loop without the pause logs a failure
  // per turn, thousands in the same time.
  const int failures = countLines(log, "accept failed");
  EXPECT_GE(failures, 1) << "the failing accept is reported";
  EXPECT_LE(failures, elapsed_ms / WebServiceLimits::ACCEPT_RETRY_MS + 2);
}

// Clients whose upgrade request ends (complete, cut short, or not sent at
// all) just as the handshake guard fires. The guard must touch nothing of a
// session that is over: under AddressSanitizer a stale touch aborts the run,
// and without it a stale close may hit another client's connection.
TEST(WebBridgeGuard, RequestsEndingAsTheGuardFiresLeaveOtherClientsAlone) {
  WebServiceLimits limits;
  limits.handshake_ms = 20;
  limits.max_connections = 256;
  Bridge b(limits);
  ASSERT_NE(b.port, 0);
  Client owner(b.port);
  ASSERT_TRUE(owner.done(openReq()));

  const std::string cut = kUpgrade.substr(0, kUpgrade.size() / 2);
  constexpr int kRounds = 40;
  constexpr int kClients = 48;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < kClients; ++i) clients.push_back(std::make_unique<RawClient>(b.port));
    // Around the guard's moment, a little earlier or later from round to round.
    const int us = limits.handshake_ms * 1000 + (round % 9 - 4) * 500;
    std::this_thread::sleep_for(std::chrono::microseconds(us));
    for (int i = 0; i < kClients; ++i) {
      if (i % 3 == 0) clients[i]->send(kUpgrade);
      if (i % 3 == 1) clients[i]->send(cut);
      clients[i]->close();
    }
  }
  ASSERT_TRUE(owner.done(writeReq({4, 5})));
  EXPECT_EQ(owner.incoming(2), (Bytes{4, 5}));
  EXPECT_TRUE(b.device.isOpen());
  Client late(b.port);
  EXPECT_TRUE(late.request(kInfo).has_value()) << "the bridge still serves";
}

}  // namespace
}  // namespace qrv

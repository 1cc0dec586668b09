#include "programmer/WebSerialService.h"

#include <fcntl.h>
#include <poll.h>

// clang-format off
#include <utility>  // Asio's headers use std::exchange without including it
// clang-format on

// GCC's sanitised optimised builds see Beast's HTTP parser return an
// optional through a path they take for uninitialised; the warning is about
// the library's header, not this file.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#pragma GCC diagnostic pop

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "base/Text.h"
#include "console/QRVProgMessageLanguage.h"
#include "link/BridgeMessages.h"
#include "link/DebugLog.h"
#include "link/PortInterface.h"
#include "link/StopSignal.h"
#include "programmer/QrvProgrammer.h"
#include "programmer/WebPage.h"

namespace qrv {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using json = nlohmann::ordered_json;

// ---------------------------------------------------------------------------
// Devices

bool ProgrammerUartDevice::open(std::uint32_t baud) {
  return prog_.swdUartStart(baud, true).ok();
}
bool ProgrammerUartDevice::close() {
  return prog_.swdFullStop().ok();
}
bool ProgrammerUartDevice::write(std::span<const std::uint8_t> bytes) {
  return prog_.swdUartWrite(bytes).ok();
}
std::vector<std::uint8_t> ProgrammerUartDevice::read(double timeout) {
  // With no wait the link hands over only the reports it kept aside during
  // the last request; it looks at the port for nothing.
  const SapiResult r = prog_.swdUartRead(timeout);
  if (!r.ok() || !r.data) return {};
  return *r.data;
}
int ProgrammerUartDevice::readyDescriptor() const {
  return prog_.channel().link().port().readyDescriptor();
}

PortDevice::PortDevice(std::unique_ptr<PortInterface> port) : port_(std::move(port)) {}
PortDevice::~PortDevice() = default;
bool PortDevice::open(std::uint32_t baud) {
  port_->setBaudrate(static_cast<int>(baud));
  return port_->Open();
}
bool PortDevice::close() {
  port_->Close();
  return true;
}
bool PortDevice::write(std::span<const std::uint8_t> bytes) {
  return port_->Write(bytes);
}
std::vector<std::uint8_t> PortDevice::read(double timeout) {
  if (!port_->waitForData(timeout)) return {};
  return port_->Read(port_->inWaiting(), 0.0);
}
int PortDevice::readyDescriptor() const {
  return port_->readyDescriptor();
}

// ---------------------------------------------------------------------------
// Origin check

namespace {

std::string trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  const auto e = s.find_last_not_of(" \t/");
  return s.substr(b, e - b + 1);
}

// The host of "scheme://host[:port]", lower-case; empty when it has none.
std::string originHost(const std::string& origin) {
  const auto scheme = origin.find("://");
  if (scheme == std::string::npos) return {};
  std::string rest = origin.substr(scheme + 3);
  rest = rest.substr(0, rest.find('/'));
  if (!rest.empty() && rest[0] == '[') return lower(rest.substr(0, rest.find(']') + 1));
  return lower(rest.substr(0, rest.find(':')));
}

}  // namespace

bool webOriginAllowed(const std::optional<std::string>& origin, const std::string& trusted) {
  if (!origin) return true;
  const std::string host = originHost(*origin);
  if (host == "localhost" || host == "127.0.0.1" || host == "[::1]") return true;
  const std::string wanted = lower(trim(*origin));
  std::size_t start = 0;
  while (start <= trusted.size()) {
    const auto comma = trusted.find(',', start);
    const std::string item =
        lower(trim(trusted.substr(start, comma == std::string::npos ? comma : comma - start)));
    if (!item.empty() && item == wanted) return true;
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return false;
}

bool isLoopbackAddress(const std::string& address) {
  beast::error_code ec;
  const asio::ip::address a = asio::ip::make_address(address, ec);
  if (ec) return false;
  if (a.is_v6() && a.to_v6().is_v4_mapped())
    return asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6()).is_loopback();
  return a.is_loopback();
}

namespace {

// An Origin naming exactly the address the request was sent to: the scheme
// is a web one and the rest is the Host header, letter case aside.
bool originIsHost(const std::string& origin, const std::string& host) {
  const std::string o = lower(trim(origin));
  for (const char* scheme : {"http://", "https://"}) {
    const std::string_view sv(scheme);
    if (o.rfind(sv, 0) == 0) return !host.empty() && o.substr(sv.size()) == lower(host);
  }
  return false;
}

}  // namespace

Admission admitClient(const ClientRequest& request, const BridgeKey& key,
                      const std::string& trusted_origins) {
  Admission a;
  bool presented = false, valid = false;
  if (const auto t = bridge::queryValue(request.target, bridge::TOKEN_QUERY_NAME)) {
    presented = true;
    valid = bridge::tokensEqual(*t, key.token);
  }
  for (const std::string& p : bridge::offeredSubprotocols(request.subprotocols)) {
    if (p.rfind(bridge::TOKEN_SUBPROTOCOL_PREFIX, 0) != 0) continue;
    presented = true;
    if (bridge::tokensEqual(std::string_view(p).substr(bridge::TOKEN_SUBPROTOCOL_PREFIX.size()),
                            key.token)) {
      valid = true;
      if (a.subprotocol.empty()) a.subprotocol = p;
    }
  }
  if (presented && !valid) {
    a.verdict = Admission::Verdict::Unauthorized;
    a.why = "a wrong token";
    return a;
  }
  if (!valid && (key.everyone || !request.loopback)) {
    a.verdict = Admission::Verdict::Unauthorized;
    a.why = "no token";
    return a;
  }
  if (request.upgrade && !webOriginAllowed(request.origin, trusted_origins) &&
      !(valid && request.origin && originIsHost(*request.origin, request.host))) {
    a.verdict = Admission::Verdict::Forbidden;
    a.why = "origin " + request.origin.value_or("");
  }
  return a;
}

// ---------------------------------------------------------------------------
// Service

namespace {

// One client connection. Messages to it go through a queue that one writer
// drains, so replies and incoming-data notifications never overlap.
struct Connection {
  explicit Connection(tcp::socket s)
      : ws(std::move(s)),
        wake(ws.get_executor()),
        idle(ws.get_executor()),
        last_heard(std::chrono::steady_clock::now()) {}
  websocket::stream<tcp::socket> ws;
  asio::steady_timer wake;
  asio::steady_timer idle;                           // the idle watch's wait
  std::chrono::steady_clock::time_point last_heard;  // the client's last message
  std::deque<std::string> out;
  bool writing = false;  // a message is on its way to the socket
  bool closed = false;

  void send(std::string text) {
    if (closed) return;
    if (out.size() >= WebSerialService::MAX_QUEUED_MESSAGES) {
      dlog::error("WebSerialService: client does not read its messages, dropped");
      shut();
      return;
    }
    out.push_back(std::move(text));
    wake.cancel();
  }
  void shut() {
    if (closed) return;
    closed = true;
    wake.cancel();
    idle.cancel();
    beast::error_code ec;
    beast::get_lowest_layer(ws).shutdown(tcp::socket::shutdown_both, ec);
    beast::get_lowest_layer(ws).close(ec);
  }
};

// A client's place among those served at once, held from its accept until
// its session ends (the session's frame owns it).
class Slot {
 public:
  explicit Slot(std::size_t& count) : count_(&count) { ++count; }
  Slot(Slot&& o) noexcept : count_(std::exchange(o.count_, nullptr)) {}
  Slot& operator=(Slot&&) = delete;
  ~Slot() {
    if (count_) --*count_;
  }

 private:
  std::size_t* count_;
};

}  // namespace

struct WebSerialService::Impl {
  std::string bind_address;
  int port;
  std::string device_name;
  SerialDevice& device;
  std::string trusted;
  WebServiceLimits limits;
  BridgeKey key;

  std::unique_ptr<asio::io_context> iocp;  // a fresh one for every start
  std::thread thread;
  std::atomic<bool> stop_request{false};
  std::atomic<bool> running{false};
  std::atomic<int> bound_port{0};

  std::mutex start_mutex;
  std::condition_variable start_cv;
  bool start_done = false;

  // Service-thread state.
  std::unique_ptr<tcp::acceptor> acceptor;
  std::set<std::shared_ptr<Connection>> connections;
  std::shared_ptr<Connection> owner;
  std::uint32_t open_baud = 0;
  std::unique_ptr<asio::steady_timer> idle;
  std::size_t live = 0;      // sessions, from accept to end
  bool refusing = false;     // clients refused since the last one admitted
  std::string listen_error;  // guarded by start_mutex

  Impl(std::string b, int p, std::string n, SerialDevice& d, std::string t, WebServiceLimits l)
      : bind_address(std::move(b)),
        port(p),
        device_name(std::move(n)),
        device(d),
        trusted(std::move(t)),
        limits(l) {}

  // `error` is why listening failed; empty when it succeeded.
  void signalStarted(const std::string& error = {}) {
    std::lock_guard lock(start_mutex);
    listen_error = error;
    start_done = true;
    start_cv.notify_all();
  }

  void run() {
    try {
      tcp::endpoint ep(asio::ip::make_address(bind_address), static_cast<unsigned short>(port));
      acceptor = std::make_unique<tcp::acceptor>(*iocp);
      acceptor->open(ep.protocol());
      acceptor->set_option(asio::socket_base::reuse_address(true));
      acceptor->bind(ep);
      acceptor->listen();
      bound_port = acceptor->local_endpoint().port();
    } catch (const std::exception& e) {
      dlog::error(std::string("***Exception WebSerialService.listen:") + e.what());
      // The system's own words ("Address already in use"), without Boost's
      // decoration of the failed call.
      const auto* sys = dynamic_cast<const boost::system::system_error*>(&e);
      acceptor.reset();
      running = false;
      signalStarted(sys ? sys->code().message() : e.what());
      return;
    }
    dlog::info("WebSerialService: listening on " + bind_address + ":" +
               std::to_string(bound_port.load()));
    idle = std::make_unique<asio::steady_timer>(*iocp);
    asio::co_spawn(*iocp, accept(), asio::detached);
    asio::co_spawn(*iocp, incoming(), asio::detached);
    signalStarted();
    try {
      iocp->run();
    } catch (const std::exception& e) {
      dlog::error(std::string("***Exception WebSerialService.run:") + e.what());
    }
    // Whatever ended the loop, the device is not left lent.
    release(owner);
    connections.clear();
    acceptor.reset();
    idle.reset();
    bound_port = 0;
    running = false;
  }

  // Ends the loop: no more accepts, every connection closed.
  void shutdown() {
    beast::error_code ec;
    if (acceptor) acceptor->close(ec);
    if (idle) idle->cancel();
    for (const auto& c : connections) c->shut();
    release(owner);
    iocp->stop();
  }

  void release(const std::shared_ptr<Connection>& conn) {
    if (!conn || owner != conn) return;
    if (!device.close()) dlog::error("WebSerialService: the device could not be released");
    owner.reset();
    open_baud = 0;
    dlog::info("WebSerialService: device released");
  }

  asio::awaitable<void> accept() {
    asio::steady_timer retry(*iocp);
    for (;;) {
      beast::error_code ec;
      tcp::socket s =
          co_await acceptor->async_accept(asio::redirect_error(asio::use_awaitable, ec));
      if (ec) {
        if (!acceptor->is_open() || stop_request) co_return;
        // Out of descriptors, typically: the connection stays queued, and a
        // retry at once fails again at once until a descriptor is freed.
        dlog::error("WebSerialService: accept failed (" + ec.message() + "), next try in " +
                    std::to_string(WebServiceLimits::ACCEPT_RETRY_MS) + " ms");
        retry.expires_after(std::chrono::milliseconds(WebServiceLimits::ACCEPT_RETRY_MS));
        co_await retry.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        continue;
      }
      if (live >= limits.max_connections) {
        refuseBusy(s);
        continue;
      }
      refusing = false;
      // Replies and notifications are small messages written back to back:
      // without this, each one after the first waits for the client's
      // delayed acknowledgement.
      beast::error_code ignored;
      s.set_option(tcp::no_delay(true), ignored);
      asio::co_spawn(*iocp, session(Slot(live), std::move(s)), asio::detached);
    }
  }

  // Over the cap: HTTP 503 at once, without waiting for the request. What the
  // client has sent already is taken first, so that the close does not answer
  // it with a reset, which some clients let overtake the 503.
  void refuseBusy(tcp::socket& s) {
    if (!refusing)
      dlog::warning("WebSerialService: " + std::to_string(live) +
                    " clients served, further ones refused");
    refusing = true;
    beast::error_code ec;
    s.non_blocking(true, ec);
    std::array<char, 4096> sink;
    for (int i = 0; i < 4 && !ec && s.available(ec) > 0; ++i) s.read_some(asio::buffer(sink), ec);
    http::response<http::string_body> res{http::status::service_unavailable, 11};
    res.set(http::field::content_type, "text/plain");
    res.body() = std::string(QRVProgMessageLanguage::ARGS_CMD_WEB_PORT_BUSY) + "\n";
    res.keep_alive(false);
    res.prepare_payload();
    // A fresh socket's send buffer takes this short answer whole.
    http::write(s, res, ec);
    s.shutdown(tcp::socket::shutdown_both, ec);
    s.close(ec);
  }

  // Closes a client that has neither held the device nor sent anything for
  // the idle time; the owner is never closed for silence.
  asio::awaitable<void> watchIdle(std::shared_ptr<Connection> c) {
    const auto idle_time = std::chrono::milliseconds(limits.client_idle_ms);
    while (!c->closed) {
      const auto now = std::chrono::steady_clock::now();
      const bool owns = owner == c;
      if (!owns && now - c->last_heard >= idle_time) {
        dlog::info("WebSerialService: client silent for " + std::to_string(limits.client_idle_ms) +
                   " ms, connection closed");
        c->shut();
        co_return;
      }
      beast::error_code ec;
      c->idle.expires_at(owns ? now + idle_time : c->last_heard + idle_time);
      co_await c->idle.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
  }

  asio::awaitable<void> writer(std::shared_ptr<Connection> c) {
    while (!c->closed) {
      if (c->out.empty()) {
        beast::error_code ec;
        c->wake.expires_at(asio::steady_timer::time_point::max());
        co_await c->wake.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        continue;
      }
      const std::string text = std::move(c->out.front());
      c->out.pop_front();
      beast::error_code ec;
      c->ws.text(true);
      c->writing = true;
      co_await c->ws.async_write(asio::buffer(text), asio::redirect_error(asio::use_awaitable, ec));
      c->writing = false;
      if (ec) c->shut();
    }
  }

  asio::awaitable<void> session([[maybe_unused]] Slot slot, tcp::socket accepted) {
    beast::flat_buffer buffer;
    http::request<http::string_body> req;
    beast::error_code ec;
    // The upgrade request must come within the handshake bound. The guard's
    // wait may complete in the same round as the read, and run after this
    // session has ended and its frame is gone: it holds the socket itself,
    // weakly, and touches nothing else.
    const auto socket = std::make_shared<tcp::socket>(std::move(accepted));
    asio::steady_timer guard(*iocp);
    guard.expires_after(std::chrono::milliseconds(limits.handshake_ms));
    guard.async_wait([weak = std::weak_ptr<tcp::socket>(socket)](beast::error_code e) {
      const auto s = weak.lock();
      if (!e && s) {
        beast::error_code ignored;
        s->close(ignored);
      }
    });
    co_await http::async_read(*socket, buffer, req, asio::redirect_error(asio::use_awaitable, ec));
    guard.cancel();
    if (ec || stop_request) co_return;

    ClientRequest facts;
    beast::error_code peer_ec;
    const tcp::endpoint peer = socket->remote_endpoint(peer_ec);
    facts.loopback = !peer_ec && isLoopbackAddress(peer.address().to_string());
    facts.upgrade = websocket::is_upgrade(req);
    facts.target = std::string(req.target());
    auto header = [&req](http::field f) -> std::optional<std::string> {
      const auto it = req.find(f);
      if (it == req.end()) return std::nullopt;
      return std::string(it->value());
    };
    facts.origin = header(http::field::origin);
    facts.host = header(http::field::host).value_or("");
    facts.subprotocols = header(http::field::sec_websocket_protocol).value_or("");
    const Admission admission = admitClient(facts, key, trusted);
    if (admission.verdict != Admission::Verdict::Serve || !facts.upgrade) {
      if (admission.verdict == Admission::Verdict::Unauthorized)
        dlog::warning("WebSerialService: client " + (peer_ec ? "?" : peer.address().to_string()) +
                      " refused: " + admission.why);
      if (admission.verdict == Admission::Verdict::Forbidden)
        dlog::error("WebSerialService: connection from " + admission.why + " refused");
      const auto res = httpAnswer(req, facts, admission);
      co_await http::async_write(*socket, res, asio::redirect_error(asio::use_awaitable, ec));
      socket->shutdown(tcp::socket::shutdown_both, ec);
      co_return;
    }

    auto conn = std::make_shared<Connection>(std::move(*socket));
    websocket::stream_base::timeout to =
        websocket::stream_base::timeout::suggested(beast::role_type::server);
    to.handshake_timeout = std::chrono::milliseconds(limits.handshake_ms);
    conn->ws.set_option(to);
    conn->ws.read_message_max(bridge::MAX_MESSAGE_BYTES);
    // A browser drops a connection whose handshake does not select the
    // subprotocol it offered its token in.
    if (!admission.subprotocol.empty())
      conn->ws.set_option(websocket::stream_base::decorator(
          [sp = admission.subprotocol](websocket::response_type& res) {
            res.set(http::field::sec_websocket_protocol, sp);
          }));
    co_await conn->ws.async_accept(req, asio::redirect_error(asio::use_awaitable, ec));
    if (ec || stop_request) co_return;
    connections.insert(conn);
    conn->last_heard = std::chrono::steady_clock::now();
    asio::co_spawn(*iocp, writer(conn), asio::detached);
    asio::co_spawn(*iocp, watchIdle(conn), asio::detached);

    for (;;) {
      buffer.clear();
      co_await conn->ws.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
      if (ec || conn->closed) break;
      conn->last_heard = std::chrono::steady_clock::now();
      try {
        handle(conn, beast::buffers_to_string(buffer.data()));
      } catch (const std::exception& e) {
        dlog::error(std::string("WebSerialService: bad message (") + e.what() +
                    "), connection closed");
        break;
      }
    }
    release(conn);
    conn->shut();
    connections.erase(conn);
  }

  // The answer to a request that is not served as a WebSocket: the page and
  // its files, or the refusal.
  http::response<http::string_body> httpAnswer(const http::request<http::string_body>& req,
                                               const ClientRequest& facts,
                                               const Admission& admission) const {
    http::response<http::string_body> res{http::status::bad_request, req.version()};
    res.set(http::field::content_type, "text/plain");
    res.keep_alive(false);
    const std::string_view target = facts.target;
    const std::string_view path = target.substr(0, target.find('?'));
    const bool get = req.method() == http::verb::get || req.method() == http::verb::head;
    const std::optional<web::Asset> asset = get ? web::findAsset(path) : std::nullopt;
    if (admission.verdict == Admission::Verdict::Unauthorized) {
      res.result(http::status::unauthorized);
      res.body() = std::string(QRVProgMessageLanguage::ARGS_CMD_WEB_PORT_TOKEN_REQUIRED) + "\n";
    } else if (admission.verdict == Admission::Verdict::Forbidden) {
      res.result(http::status::forbidden);
      res.body() = "Origin not allowed\n";
    } else if (!facts.upgrade && asset) {
      res.result(http::status::ok);
      res.set(http::field::content_type, asset->content_type);
      // Nothing of the page comes from elsewhere, and nothing runs inline.
      res.set("Content-Security-Policy", "default-src 'self'");
      res.set("X-Content-Type-Options", "nosniff");
      // Addresses carry the token: none is kept or handed on.
      res.set(http::field::cache_control, "no-store");
      res.set("Referrer-Policy", "no-referrer");
      // The token a client presented goes on with the page's own files.
      const auto token = bridge::queryValue(target, bridge::TOKEN_QUERY_NAME);
      res.body() = web::withTokenQuery(*asset, token ? "?" + std::string(bridge::TOKEN_QUERY_NAME) +
                                                           "=" + bridge::queryEncode(*token)
                                                     : std::string());
    } else {
      res.body() = "WebSocket only\n";
    }
    res.prepare_payload();
    if (req.method() == http::verb::head) res.body().clear();
    return res;
  }

  bool sameDevice(const bridge::Request& r) const { return r.device == device_name; }

  void reply(const std::shared_ptr<Connection>& c, const char* response, bool done) {
    json r;
    r["response"] = response;
    r["done"] = done;
    c->send(r.dump());
  }

  void handle(const std::shared_ptr<Connection>& c, const std::string& text) {
    using Action = bridge::Request::Action;
    bridge::DecodedRequest decoded = bridge::decodeRequest(text);
    if (!decoded.request) {
      // The client is told what was wrong and keeps its connection (and the
      // device, when it holds it).
      dlog::info("WebSerialService: unreadable message: " + decoded.why);
      c->send(bridge::errorText(decoded.why));
      return;
    }
    const bridge::Request& req = *decoded.request;
    if (req.action == Action::Info) {
      json info;
      info["name"] = device_name;
      info["uuid"] = 0;
      info["vid"] = 0;
      info["pid"] = 0;
      info["opened"] = owner != nullptr;
      info["baud"] = owner ? open_baud : 0;
      json r;
      r["response"] = "info";
      r["info"] = info;
      r["done"] = true;
      c->send(r.dump());
    } else if (req.action == Action::Open) {
      bool done = false;
      if (!owner && sameDevice(req)) {
        done = device.open(req.baudrate);
        if (done) {
          owner = c;
          open_baud = req.baudrate;
        }
      }
      reply(c, "open", done);
    } else if (req.action == Action::Close) {
      bool done = false;
      if (owner == c && sameDevice(req)) {
        done = device.close();
        if (done) {
          owner.reset();
          open_baud = 0;
        }
      }
      reply(c, "close", done);
    } else if (req.action == Action::Write) {
      bool done = false;
      if (owner == c && sameDevice(req)) {
        done = device.write(req.buff);
        // The answer may already be on its way: look for it now.
        if (idle) idle->cancel();
      }
      reply(c, "write", done);
    } else {
      c->send(bridge::errorText("unknown action '" + req.name + "'"));
    }
  }

  asio::awaitable<void> pause(int ms) {
    beast::error_code ec;
    idle->expires_after(std::chrono::milliseconds(ms));
    co_await idle->async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }

  // True when `fd` polls readable now (or reports a hang-up or an error,
  // which a read then finds out about).
  static bool readableNow(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
  }

  // Sleeps until the device's descriptor turns readable, a client's request
  // ends the pause, or the idle pause has passed. The descriptor is watched
  // through a duplicate registered afresh for each sleep: the link reads the
  // original in between, and a fresh registration reports bytes that came
  // before it.
  asio::awaitable<void> sleepOnDevice(int fd) {
    const int dup = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (dup < 0) {
      co_await pause(INCOMING_IDLE_MS);
      co_return;
    }
    auto watch = std::make_shared<asio::posix::stream_descriptor>(*iocp, dup);
    watch->async_wait(asio::posix::stream_descriptor::wait_read,
                      [this, watch](beast::error_code ec) {
                        if (!ec && idle) idle->cancel();
                      });
    co_await pause(INCOMING_IDLE_MS);
    beast::error_code ignored;
    watch->close(ignored);
  }

  asio::awaitable<void> incoming() {
    while (!stop_request) {
      if (!owner) {
        co_await pause(INCOMING_IDLE_MS);
        continue;
      }
      const int fd = device.readyDescriptor();
      std::vector<std::uint8_t> bytes;
      bool looked = false;  // the device was given its wait this round
      try {
        // Reports kept aside while a write was answered come first; the
        // port is then read only when bytes are known to wait, so that this
        // thread is never held while a client's request could be served.
        if (fd >= 0) bytes = device.read(0.0);
        if (bytes.empty() && (fd < 0 || readableNow(fd))) {
          bytes = device.read(INCOMING_READ_WAIT);
          looked = true;
        }
      } catch (const std::exception& e) {
        dlog::error(std::string("WebSerialService: read failed: ") + e.what());
        looked = true;
      }
      if (bytes.empty() || !owner) {
        // A descriptor that stays readable without giving a report (a
        // vanished device) gets the plain pause, not a sleep it ends at once.
        if (fd >= 0 && !looked)
          co_await sleepOnDevice(fd);
        else
          co_await pause(INCOMING_IDLE_MS);
        continue;
      }
      json n;
      n["action"] = "incoming_stream";
      n["params"]["buff"] = bytes;
      const std::shared_ptr<Connection> c = owner;
      c->send(n.dump());
      // Let the writer and the readers run before the next round, and let
      // the writer hand what is queued to the socket first: the next read
      // may hold this thread for its wait. Bounded, for a client that does
      // not read.
      co_await asio::post(*iocp, asio::use_awaitable);
      for (int i = 0; i < FLUSH_ROUNDS && !c->closed && (c->writing || !c->out.empty()); ++i)
        co_await asio::post(*iocp, asio::use_awaitable);
    }
  }
};

WebSerialService::WebSerialService(std::string bind_address, int port, std::string device_name,
                                   SerialDevice& device, std::optional<std::string> trusted_origins,
                                   WebServiceLimits limits,
                                   std::optional<std::string> token_setting) {
  std::string trusted;
  if (trusted_origins) {
    trusted = *trusted_origins;
  } else if (const char* env = std::getenv(ORIGINS_ENV)) {
    trusted = env;
  }
  impl_ = std::make_unique<Impl>(std::move(bind_address), port, std::move(device_name), device,
                                 std::move(trusted), limits);
  if (!token_setting) token_setting = bridge::tokenSetting();
  if (token_setting && !token_setting->empty()) {
    impl_->key = {*token_setting, true};
  } else {
    // Without a random source the token stays empty, which no client can
    // present: the bridge then serves the loopback host only.
    std::array<unsigned char, TOKEN_BYTES> raw{};
    if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) == 1)
      impl_->key.token = fmt::format("{:02x}", fmt::join(raw, ""));
    else
      dlog::error("WebSerialService: no random token; clients off this computer are refused");
  }
}

const BridgeKey& WebSerialService::key() const {
  return impl_->key;
}

std::string WebSerialService::pageAddress(const std::string& host, bool with_token) const {
  const int p = impl_->bound_port ? impl_->bound_port.load() : impl_->port;
  std::string a = "http://" + host + ":" + std::to_string(p) + "/";
  if (with_token && !impl_->key.token.empty())
    a += "?" + std::string(bridge::TOKEN_QUERY_NAME) + "=" + bridge::queryEncode(impl_->key.token);
  return a;
}

WebSerialService::~WebSerialService() {
  stop();
}

std::string WebSerialService::getLocalAdress() const {
  const int p = impl_->bound_port ? impl_->bound_port.load() : impl_->port;
  return impl_->device_name + "@localhost:" + std::to_string(p);
}

bool WebSerialService::start() {
  if (impl_->thread.joinable()) return false;
  impl_->stop_request = false;
  impl_->start_done = false;
  impl_->listen_error.clear();  // the thread is not running: no lock needed
  impl_->iocp = std::make_unique<asio::io_context>();
  impl_->running = true;
  {
    const StopSignalsBlocked blocked;  // signals go to the caller's thread, not the service's
    impl_->thread = std::thread([this] { impl_->run(); });
  }
  std::unique_lock lock(impl_->start_mutex);
  impl_->start_cv.wait_for(lock, std::chrono::milliseconds(START_WAIT_MS),
                           [this] { return impl_->start_done; });
  return true;
}

bool WebSerialService::stop() {
  if (!impl_->thread.joinable()) return false;
  impl_->stop_request = true;
  asio::post(*impl_->iocp, [this] { impl_->shutdown(); });
  impl_->thread.join();
  impl_->thread = std::thread();
  impl_->iocp.reset();
  return true;
}

bool WebSerialService::isRunning() const {
  return impl_->thread.joinable() && impl_->running;
}

int WebSerialService::boundPort() const {
  return impl_->bound_port;
}

std::string WebSerialService::listenError() const {
  std::lock_guard lock(impl_->start_mutex);
  return impl_->listen_error;
}

}  // namespace qrv

/*
 * Drives a serial device behind a WebSocket bridge and fetches the bridge's port listing. The
 * listing uses a short-lived client that runs its loop on the calling thread, one bounded step at
 * a time. An opened port keeps a connection thread that owns the socket: the caller posts a JSON
 * request to its loop and waits for the reply, while device bytes collect in a shared buffer that
 * reads drain. Link state, input and replies each have their own mutex. The thread must be joined
 * before the state it uses goes away.
 */
#include "link/RemotePort.h"

// clang-format off
#include <utility>  // Asio's headers use std::exchange without including it
// clang-format on

#include <fmt/format.h>

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "link/BridgeMessages.h"
#include "link/DebugLog.h"
#include "link/Frame.h"
#include "link/PortFactory.h"
#include "link/PortNames.h"
#include "link/StopSignal.h"

namespace qrv {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using json = nlohmann::ordered_json;

namespace {

using Seconds = std::chrono::duration<double>;

// A signal cannot wake a condition variable: the caller's waits look for a
// recorded stop (StopSignal.h) this often, so that a stopped run does not
// sit out a network time-out.
constexpr auto kStopCheckSlice = std::chrono::milliseconds(50);

// cv.wait_for(lock, timeout, ready), cut short (false) once a stop signal is
// recorded.
template <class Ready>
bool waitUnlessStopped(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                       Seconds timeout, Ready ready) {
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(timeout);
  // The condition is tested before the stop signal and the deadline, so a result that is already
  // there wins even with a zero time-out. A time-out of 0.12 s is waited in slices of about 50, 50
  // and 20 ms. The caller holds the lock on entry and holds it again on return.
  for (;;) {
    if (ready()) return true;
    if (stopRequested()) return false;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    cv.wait_for(lock,
                std::min<std::chrono::steady_clock::duration>(deadline - now, kStopCheckSlice));
  }
}

std::string hexDump(std::span<const std::uint8_t> bytes) {
  return splitHexBuff(bytes);
}

std::pair<std::string, std::string> hostAndPort(const std::string& host) {
  const auto colon = host.rfind(':');
  // "localhost:8998" gives "localhost" and "8998", and "[::1]:8998" gives "::1" and "8998". A "]"
  // after the last colon means that colon belongs to an IPv6 address, not to a port.
  if (colon == std::string::npos || host.find(']', colon) != std::string::npos) return {host, "80"};
  std::string h = host.substr(0, colon);
  if (h.size() > 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  return {h, host.substr(colon + 1)};
}

// The address a client asks the bridge for: its root, with the bridge's
// token when the setting holds one (the bridge then needs it from everyone).
std::string bridgeTarget() {
  const auto token = bridge::tokenSetting();
  if (!token) return "/";
  return "/?" + std::string(bridge::TOKEN_QUERY_NAME) + "=" + bridge::queryEncode(*token);
}

// A WebSocket client whose every operation runs on its own loop for at most
// `limit`; a late operation closes the socket and fails.
class BoundedClient {
 public:
  explicit BoundedClient(double limit) : ws_(ioc_), limit_(limit) {
    ws_.read_message_max(bridge::MAX_MESSAGE_BYTES);
  }
  bool connect(const std::string& host) {
    // Named copies, not a structured binding: lambdas may not capture those
    // before C++20 compilers that implement P1091 (clang 14 does not).
    const auto host_port = hostAndPort(host);
    const auto& h = host_port.first;
    const auto& p = host_port.second;
    tcp::resolver resolver(ioc_);
    tcp::resolver::results_type endpoints;
    // Resolving, connecting and the handshake are separate runs, each with the full limit, so the
    // whole call may take several times that long.
    if (!run([&](auto done) {
          resolver.async_resolve(
              h, p, [&, done](beast::error_code ec, tcp::resolver::results_type results) {
                endpoints = results;
                done(ec);
              });
        }))
      return false;
    if (!run([&](auto done) {
          asio::async_connect(beast::get_lowest_layer(ws_), endpoints,
                              [done](beast::error_code ec, const tcp::endpoint&) { done(ec); });
        }))
      return false;
    return run([&](auto done) { ws_.async_handshake(host, bridgeTarget(), done); });
  }
  bool write(const std::string& text) {
    ws_.text(true);
    return run([&](auto done) {
      ws_.async_write(asio::buffer(text), [done](beast::error_code ec, std::size_t) { done(ec); });
    });
  }
  std::optional<std::string> read() {
    beast::flat_buffer b;
    if (!run([&](auto done) {
          ws_.async_read(b, [done](beast::error_code ec, std::size_t) { done(ec); });
        }))
      return std::nullopt;
    return beast::buffers_to_string(b.data());
  }
  ~BoundedClient() {
    beast::error_code ec;
    beast::get_lowest_layer(ws_).close(ec);
  }

 private:
  template <class Start>
  bool run(Start start) {
    // These locals need no lock: the completion handler runs only inside run_for, on this same
    // thread.
    bool finished = false;
    beast::error_code result;
    start([&](beast::error_code ec) {
      finished = true;
      result = ec;
    });
    // A loop that ran out of work counts as stopped, and run_for would return at once without this
    // restart.
    ioc_.restart();
    ioc_.run_for(std::chrono::duration_cast<std::chrono::milliseconds>(Seconds(limit_)));
    if (!finished) {
      beast::error_code ignored;
      // Closing the socket makes its pending operation complete with an error. The second run lets
      // that handler finish while the locals it refers to still exist; the step counts as failed
      // whatever it reports.
      beast::get_lowest_layer(ws_).close(ignored);
      ioc_.restart();
      ioc_.run_for(std::chrono::duration_cast<std::chrono::milliseconds>(Seconds(limit_)));
      return false;
    }
    return !result;
  }

  // The loop is declared before the stream because the stream is built on it and must be destroyed
  // first.
  asio::io_context ioc_;
  websocket::stream<tcp::socket> ws_;
  double limit_;
};

}  // namespace

std::optional<std::vector<PortRecord>> bridgePortList(const std::string& host) {
  BoundedClient c(RemotePort::LIST_TIMEOUT);
  if (!c.connect(host) || !c.write(json{{"action", "info"}}.dump())) {
    dlog::error(fmt::format("***Exception Port.List:no bridge at {}", host));
    return std::nullopt;
  }
  const auto text = c.read();
  if (!text) return std::nullopt;
  const auto message = bridge::decodeMessage(*text);
  // Only the first message is looked at; if it carries no listing, the result is nullopt, which
  // stays distinct from a bridge that reports an empty list.
  if (!message || !message->info) return std::nullopt;
  std::vector<PortRecord> out = std::move(*message->info);
  std::sort(out.begin(), out.end(),
            [](const PortRecord& a, const PortRecord& b) { return a.name < b.name; });
  return out;
}

std::vector<PortRecord> portList(const std::string& host, std::optional<std::uint32_t> vidpid) {
  // A bridge that gives no listing ends up as an empty list here, the same as one without ports.
  std::vector<PortRecord> all =
      host.empty() ? portListLocal() : bridgePortList(host).value_or(std::vector<PortRecord>{});
  if (!vidpid) return all;
  std::vector<PortRecord> out;
  for (auto& r : all)
    if ((static_cast<std::uint32_t>(r.vid) << 16 | r.pid) == *vidpid) out.push_back(std::move(r));
  return out;
}

std::optional<std::string> portNameFromAlias(const std::string& alias, const std::string& host) {
  // The lister runs only for a well-formed alias, so a plain device name costs no connection to
  // the bridge.
  return resolvePortAlias(alias, [&] { return portList(host); });
}

// ---------------------------------------------------------------------------

struct RemotePort::Impl {
  std::string given;
  std::string device;  // resolved; empty when the alias matched nothing
  std::string host;
  int baud;
  double read_timeout = READ_TIMEOUT_DEFAULT;
  double response_timeout = RESPONSE_TIMEOUT_DEFAULT;
  bool opened = false;
  PortOpenFailure open_failure;  // why the last Open failed (caller's thread)

  // Connection thread and its loop (touched by the caller only to post).
  std::thread thread;
  // The loop and stream are created before the thread starts and destroyed after it is joined, so
  // neither side needs a lock for the pointers themselves.
  std::unique_ptr<asio::io_context> ioc;
  std::unique_ptr<websocket::stream<tcp::socket>> ws;
  std::deque<std::string> to_send;  // connection thread only
  bool writing = false;             // connection thread only

  // Socket state, shared.
  std::mutex state_mutex;
  std::condition_variable state_cv;
  // Down holds both before the first open and after a connection has ended; Connecting is the one
  // state that exchange waits out.
  enum class Link { Connecting, Up, Down } link = Link::Down;
  // Why the connection was not made: the system's text, and whether the
  // bridge declined the handshake for want of its key (HTTP 401).
  std::string connect_error;
  bool key_refused = false;

  // Received bytes, shared.
  std::mutex input_mutex;
  std::condition_variable input_cv;
  std::deque<std::uint8_t> input;
  // Nothing resets this flag, so a port object logs the overflow once in its lifetime, even across
  // reopening. It is guarded by input_mutex.
  bool overflow_logged = false;

  // Replies, shared.
  std::mutex reply_mutex;
  std::condition_variable reply_cv;
  std::deque<bridge::Message> replies;

  void setLink(Link l) {
    std::lock_guard lock(state_mutex);
    link = l;
    state_cv.notify_all();
  }
  // Read and waitForData call this with input_mutex held, so state_mutex is the inner lock. Code
  // that holds state_mutex must not take input_mutex, or the two threads could deadlock.
  bool linkUp() {
    std::lock_guard lock(state_mutex);
    return link == Link::Up;
  }

  void startThread() {
    // A joinable thread still uses the present loop and stream, so they must not be replaced under
    // it; stopThread has to come first.
    if (thread.joinable()) return;
    ioc = std::make_unique<asio::io_context>();
    ws = std::make_unique<websocket::stream<tcp::socket>>(*ioc);
    ws->read_message_max(bridge::MAX_MESSAGE_BYTES);
    to_send.clear();
    writing = false;
    {
      std::lock_guard lock(state_mutex);
      connect_error.clear();
      key_refused = false;
    }
    // The state must change before the request is tried: exchange would read a leftover Down as a
    // failed connection and give up at once.
    setLink(Link::Connecting);
    const StopSignalsBlocked blocked;  // the caller's thread takes the stop signals
    thread = std::thread([this] { runThread(); });
    dlog::info(fmt::format("Started thread for ({} {})", device, host));
  }

  void runThread() {
    dlog::info(fmt::format("connecting to service:ws://{}", host));
    // Named copies, not a structured binding: lambdas may not capture those
    // before C++20 compilers that implement P1091 (clang 14 does not).
    const auto host_port = hostAndPort(host);
    const auto& h = host_port.first;
    const auto& p = host_port.second;
    auto resolver = std::make_shared<tcp::resolver>(*ioc);
    const std::string target = bridgeTarget();
    // Each step starts the next from its own completion handler, and a failing step ends the chain
    // through fail. Once the link is up, receive keeps one read pending, which gives the loop work
    // and keeps run from returning.
    resolver->async_resolve(
        h, p, [this, resolver, target](beast::error_code ec, tcp::resolver::results_type results) {
          if (ec) return fail("resolve", ec);
          asio::async_connect(
              beast::get_lowest_layer(*ws), results,
              [this, target](beast::error_code ec2, const tcp::endpoint&) {
                if (ec2) return fail("connect", ec2);
                // Requests are small messages; none waits for
                // the bridge's delayed acknowledgement.
                beast::error_code ignored;
                beast::get_lowest_layer(*ws).set_option(tcp::no_delay(true), ignored);
                // The response is shared with the handler because it must live until the handshake
                // ends; its status then tells a refused key from other failures.
                auto reply = std::make_shared<websocket::response_type>();
                ws->async_handshake(*reply, host, target, [this, reply](beast::error_code ec3) {
                  if (ec3) {
                    std::lock_guard lock(state_mutex);
                    key_refused = reply->result() == http::status::unauthorized;
                  }
                  if (ec3) return fail("handshake", ec3);
                  setLink(Link::Up);
                  receive();
                  sendNext();
                });
              });
        });
    // Bounded connection: a bridge that neither accepts nor refuses.
    auto guard = std::make_shared<asio::steady_timer>(*ioc);
    // One timer covers resolving, connecting and the handshake together. If the link is up when it
    // fires, it does nothing.
    guard->expires_after(
        std::chrono::duration_cast<std::chrono::milliseconds>(Seconds(CONNECT_TIMEOUT)));
    guard->async_wait([this, guard](beast::error_code ec) {
      if (!ec && !linkUp()) {
        {
          // The time-out text is stored before the socket is closed. The close makes a pending
          // connect or handshake fail, and fail would otherwise record that abort as the reason.
          std::lock_guard lock(state_mutex);
          if (connect_error.empty())
            connect_error = asio::error::make_error_code(asio::error::timed_out).message();
        }
        beast::error_code ignored;
        beast::get_lowest_layer(*ws).close(ignored);
      }
    });
    try {
      ioc->run();
    } catch (const std::exception& e) {
      dlog::error(fmt::format("***Exception Port.Thread:{}", e.what()));
    }
    // The link goes down before the readers are woken, because their condition tests it. Taking
    // input_mutex for the wake-up keeps a reader that is between its test and its wait from
    // missing it.
    setLink(Link::Down);
    {
      std::lock_guard lock(input_mutex);
      input_cv.notify_all();
    }
    dlog::info("Translate requests stopped!");
    dlog::info(fmt::format("loop completed ({}, {})", device, host));
  }

  void fail(const char* what, beast::error_code ec) {
    // An aborted operation is the expected result of closing the socket on this side, so it is not
    // logged as an error.
    if (ec != asio::error::operation_aborted)
      dlog::error(fmt::format("***Exception Port.{}:{}", what, ec.message()));
    {
      std::lock_guard lock(state_mutex);
      // Only the first error while connecting is kept as the reason. The test must precede
      // setLink(Down) below, which ends the Connecting state.
      if (link == Link::Connecting && connect_error.empty()) connect_error = ec.message();
    }
    beast::error_code ignored;
    beast::get_lowest_layer(*ws).close(ignored);
    setLink(Link::Down);
  }

  void receive() {
    // The buffer is shared with the handler, so it outlives this call and is released once the
    // message has been handled.
    auto buf = std::make_shared<beast::flat_buffer>();
    ws->async_read(*buf, [this, buf](beast::error_code ec, std::size_t) {
      if (ec) return fail("receive", ec);
      auto m = bridge::decodeMessage(beast::buffers_to_string(buf->data()));
      if (!m) {
        dlog::error("***Exception Port.receive:message is not JSON");
        // An unreadable message ends the whole connection; no further read is started after it.
        return fail("receive", asio::error::invalid_argument);
      }
      if (m->kind == bridge::Message::Kind::Reply) {
        std::lock_guard lock(reply_mutex);
        // One request waits at a time: replies nobody asked for are not kept.
        if (replies.size() < RemotePort::MAX_PENDING_REPLIES) replies.push_back(std::move(*m));
        reply_cv.notify_all();
      } else if (m->kind == bridge::Message::Kind::Incoming) {
        std::lock_guard lock(input_mutex);
        // Like a serial driver's buffer: bytes past the bound are lost (and logged once).
        const std::size_t room =
            RemotePort::MAX_INPUT_BYTES - std::min(input.size(), RemotePort::MAX_INPUT_BYTES);
        // With room for 10 bytes and 16 arriving, the first 10 are kept and the last 6 are lost.
        // The room is computed from a size capped at the bound, so the unsigned subtraction cannot
        // wrap.
        if (m->bytes.size() > room && !overflow_logged) {
          dlog::error(fmt::format("***Exception Port.receive:input of {} over {} bytes, dropped",
                                  device, RemotePort::MAX_INPUT_BYTES));
          overflow_logged = true;
        }
        input.insert(
            input.end(), m->bytes.begin(),
            m->bytes.begin() + static_cast<std::ptrdiff_t>(std::min(room, m->bytes.size())));
        input_cv.notify_all();
      }
      // The next read starts only after this message is stored. That keeps the bytes in order and
      // leaves one read at a time on the stream, as Beast requires.
      receive();
    });
  }

  // Connection thread: writes the queued requests one at a time.
  void sendNext() {
    // Called after the handshake, after a request is queued and after each finished write. The
    // flag keeps writes from overlapping, which Beast does not allow; a request queued before the
    // link is up waits for the handshake's call.
    if (writing || to_send.empty() || !linkUp()) return;
    writing = true;
    // The text leaves the queue but must stay in memory until the write completes, so the handler
    // shares its ownership.
    auto text = std::make_shared<std::string>(std::move(to_send.front()));
    to_send.pop_front();
    ws->text(true);
    ws->async_write(asio::buffer(*text), [this, text](beast::error_code ec, std::size_t) {
      writing = false;
      if (ec) return fail("send", ec);
      sendNext();
    });
  }

  void stopThread() {
    if (!thread.joinable()) return;
    // The closing is posted so that the socket is touched on the connection thread alone. If the
    // loop has already ended, this handler does not run and the join below returns without it.
    asio::post(*ioc, [this] {
      beast::error_code ec;
      if (linkUp()) {
        // A polite close with a bound; the socket closes in any case.
        ws->async_close(websocket::close_code::normal, [this](beast::error_code) {
          beast::error_code ignored;
          beast::get_lowest_layer(*ws).close(ignored);
        });
        auto t = std::make_shared<asio::steady_timer>(*ioc);
        t->expires_after(std::chrono::milliseconds(500));
        t->async_wait([this, t](beast::error_code) {
          beast::error_code ignored;
          beast::get_lowest_layer(*ws).close(ignored);
          // Stopping the loop is needed because the connection guard's timer may still be pending
          // and would keep run, and so the join, waiting.
          ioc->stop();
        });
      } else {
        beast::get_lowest_layer(*ws).close(ec);
        ioc->stop();
      }
    });
    // The order matters: the thread must be finished before the stream goes, and the stream must
    // go before the loop it was built on. Handlers still held by the loop are destroyed unrun.
    thread.join();
    thread = std::thread();
    ws.reset();
    ioc.reset();
  }

  // Why the open request failed, from how its exchange ended (after the
  // connection thread has stopped).
  PortOpenFailure failure() {
    PortOpenFailure f;
    f.device = device;
    f.host = host;
    std::lock_guard lock(state_mutex);
    switch (last_outcome) {
      case Outcome::Done:
        return {};
      case Outcome::Refused:
        f.kind = PortOpenFailureKind::BridgeRefused;
        break;
      case Outcome::NoReply:
        f.kind = PortOpenFailureKind::BridgeSilent;
        break;
      case Outcome::NoLink:
        // A handshake answered with 401 is reported as a key problem; any other failure to get a
        // link counts as unreachable. The stored text goes along as the detail in both cases.
        f.kind =
            key_refused ? PortOpenFailureKind::BridgeKey : PortOpenFailureKind::BridgeUnreachable;
        f.detail = connect_error;
        break;
    }
    return f;
  }

  // How the last exchange ended (caller's thread).
  enum class Outcome { Done, Refused, NoLink, NoReply } last_outcome = Outcome::Done;

  // One request and its reply's "done"; false on any failure, bounded.
  bool exchange(const std::string& action, const json& params) {
    // The outcome is set ahead of each stage to what an early return there would mean: NoLink
    // until the link is up, then NoReply until an answer is taken.
    last_outcome = Outcome::NoLink;
    {
      std::unique_lock lock(state_mutex);
      waitUnlessStopped(state_cv, lock, Seconds(CONNECT_TIMEOUT),
                        [&] { return link != Link::Connecting; });
      // Besides a failed connection, this covers a wait that ended by time-out or stop signal
      // while still connecting.
      if (link != Link::Up) return false;
    }
    last_outcome = Outcome::NoReply;
    json req;
    req["action"] = action;
    req["params"] = params;
    const std::string text = req.dump();
    dlog::info(fmt::format("SOCK.SEND({}, {}):{}", device, host, text));
    {
      std::lock_guard lock(reply_mutex);
      // Replies left from an earlier request that timed out are dropped before the new one is
      // posted, so they are not taken for its answer.
      replies.clear();
    }
    // The queue belongs to the connection thread, hence the post. The text is captured by copy
    // because the caller may give up and return before the lambda runs.
    asio::post(*ioc, [this, text] {
      to_send.push_back(text);
      sendNext();
    });
    std::unique_lock lock(reply_mutex);
    if (!waitUnlessStopped(reply_cv, lock, Seconds(response_timeout),
                           [&] { return !replies.empty(); })) {
      dlog::error(
          fmt::format("NO response for request:{} (Timeout:{:3.2f})", text, response_timeout));
      return false;
    }
    const bool done = replies.front().done;
    replies.pop_front();
    last_outcome = done ? Outcome::Done : Outcome::Refused;
    return done;
  }
};

RemotePort::RemotePort(const std::string& name, int baud) : impl_(std::make_unique<Impl>()) {
  impl_->given = name;
  impl_->baud = baud;
  if (const auto parts = splitRemotePortName(name)) {
    impl_->host = parts->host;
    // Resolving an alias connects to the bridge, so construction can block for several time-outs.
    // When it fails, the device stays empty and Open returns false without starting a thread.
    if (!impl_->host.empty())
      impl_->device = portNameFromAlias(parts->device, impl_->host).value_or("");
  }
  dlog::debug(fmt::format("Port: Init serial:{} baud:{}", name, baud));
}

RemotePort::~RemotePort() {
  // The thread's handlers use the Impl object, so it has to be joined before that object is
  // destroyed.
  Close(true);
}

const std::string& RemotePort::name() const {
  return impl_->device;
}
const std::string& RemotePort::host() const {
  return impl_->host;
}

bool RemotePort::Open() {
  if (impl_->device.empty()) return false;
  if (impl_->opened) return true;
  // The thread comes first because exchange waits for the link that it sets up and posts to its
  // loop.
  impl_->startThread();
  json params;
  params["device"] = impl_->device;
  params["baudrate"] = impl_->baud;
  params["b_force"] = false;
  params["b_9bit"] = false;
  impl_->opened = impl_->exchange("open", params);
  impl_->open_failure = {};
  if (!impl_->opened) {
    dlog::error(fmt::format("***Exception Port.Open:{} refused or unreachable", impl_->given));
    // Stopping first makes the recorded reason final before failure reads it, and lets a later
    // Open start with a fresh thread and socket.
    impl_->stopThread();
    impl_->open_failure = impl_->failure();
  }
  return impl_->opened;
}

PortOpenFailure RemotePort::openFailure() const {
  return impl_->open_failure;
}

bool RemotePort::isOpened() const {
  // This turns false by itself when the connection drops; Close is still needed then to join the
  // thread and reset the port.
  return impl_->opened && impl_->linkUp();
}

bool RemotePort::Write(std::span<const std::uint8_t> bytes) {
  if (!isOpened()) return false;
  dlog::info(fmt::format("SerialPort.Write({}):{}", impl_->device, hexDump(bytes)));
  json params;
  params["device"] = impl_->device;
  // The bytes travel as a JSON array of numbers: 0x41 0x0A becomes [65,10]. Success means that the
  // bridge answered with done.
  params["buff"] = std::vector<std::uint8_t>(bytes.begin(), bytes.end());
  return impl_->exchange("write", params);
}

Bytes RemotePort::Read(std::size_t size, std::optional<double> timeout) {
  // The link is deliberately not tested here: bytes that arrived before a connection was lost can
  // still be read.
  if (size == 0 || !impl_->opened) return {};
  std::unique_lock lock(impl_->input_mutex);
  const bool got =
      waitUnlessStopped(impl_->input_cv, lock, Seconds(timeout.value_or(impl_->read_timeout)),
                        [&] { return impl_->input.size() >= size || !impl_->linkUp(); });
  // The wait also ends when the link drops, so the amount is checked again. A read is all or
  // nothing: if 8 bytes are wanted and 5 are there, it returns none and the 5 stay for the next
  // call.
  if (!got || impl_->input.size() < size) {
    dlog::info(fmt::format("timeout read from port:{}", impl_->device));
    return {};
  }
  Bytes out(impl_->input.begin(), impl_->input.begin() + static_cast<std::ptrdiff_t>(size));
  impl_->input.erase(impl_->input.begin(),
                     impl_->input.begin() + static_cast<std::ptrdiff_t>(size));
  // Releasing the lock before the dump is formatted lets the connection thread go on storing
  // input.
  lock.unlock();
  dlog::info(fmt::format("SerialPort.Read({}):{}", impl_->device, hexDump(out)));
  return out;
}

std::size_t RemotePort::inWaiting() {
  if (!impl_->opened) return 0;
  std::lock_guard lock(impl_->input_mutex);
  return impl_->input.size();
}

bool RemotePort::waitForData(double timeout) {
  if (!impl_->opened) return false;
  std::unique_lock lock(impl_->input_mutex);
  // A lost link satisfies the wait as well, so the buffer is tested once more, still under the
  // lock, before data is reported.
  return waitUnlessStopped(impl_->input_cv, lock, Seconds(timeout),
                           [&] { return !impl_->input.empty() || !impl_->linkUp(); }) &&
         !impl_->input.empty();
}

void RemotePort::setBaudrate(int baud) {
  // The value is only stored; it is sent with the next open request.
  impl_->baud = baud;
}
int RemotePort::getBaudrate() const {
  return impl_->baud;
}
void RemotePort::setReadTimeout(double seconds) {
  impl_->read_timeout = seconds;
}
double RemotePort::getReadTimeout() const {
  return impl_->read_timeout;
}
void RemotePort::setNetworkResponseTimeout(double seconds) {
  // Bounds the wait for each reply to open, write and close; the wait for the link has its own
  // limit.
  impl_->response_timeout = seconds;
}

void RemotePort::Close(bool silent) {
  // Without a thread there is nothing to undo, so a repeated Close returns at once.
  if (!impl_->thread.joinable()) return;
  // The close request needs a live link; with the link down only the local side is cleaned up.
  if (impl_->opened && impl_->linkUp()) {
    json params;
    params["device"] = impl_->device;
    if (!silent) dlog::info(fmt::format("SOCK.CLOSE({}, {})", impl_->device, impl_->host));
    impl_->exchange("close", params);
  }
  impl_->opened = false;
  impl_->stopThread();
  {
    // The input is cleared after the join, when no handler can add to it, so the next session does
    // not start with old bytes.
    std::lock_guard lock(impl_->input_mutex);
    impl_->input.clear();
  }
  if (!silent) dlog::info(fmt::format("Port {} has been closed!", impl_->given));
}

}  // namespace qrv

#pragma once
// A scripted stand-in for a serial port, driven by a fake clock. Bytes "the
// programmer sends" are queued now, after a delay, or in reaction to what the
// host writes; everything written is captured. Waits never sleep: a read or a
// wait that cannot be satisfied advances the fake clock to the moment the next
// scripted bytes arrive, or to its deadline.

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "link/Clock.h"
#include "link/PortInterface.h"

namespace qrv::test {

class FakeClock final : public Clock {
 public:
  time_point now() override { return now_; }
  void sleepFor(duration d) override {
    if (d > duration::zero()) now_ += d;
  }
  void advanceTo(time_point t) {
    if (t > now_) now_ = t;
  }
  // Seconds since the clock was created.
  double elapsed() const { return toSeconds(now_ - time_point{}); }

 private:
  time_point now_{};
};

class FakePort final : public PortInterface {
 public:
  // Called after every write with the bytes written and the 1-based number of
  // that write; it may queue bytes (the programmer's reaction).
  using Responder = std::function<void(const Bytes& written, int write_no, FakePort& port)>;

  // The port starts open (link tests need no Open); setOpenResult decides
  // what a later Open returns.
  explicit FakePort(FakeClock& clock, std::string name = "FAKE")
      : clock_(clock), name_(std::move(name)) {}

  // --- Script -------------------------------------------------------------
  void feed(const Bytes& bytes) { feedAfter(0.0, bytes); }
  void feedAfter(double seconds, const Bytes& bytes);
  // Queues the bytes once the host has made its nth write (1-based).
  void feedAfterWrite(int nth, const Bytes& bytes, double delay = 0.0) {
    after_write_.push_back({nth, delay, bytes});
  }
  void setResponder(Responder r) { responder_ = std::move(r); }
  void setOpenResult(bool ok) { open_result_ = ok; }

  // --- Inspection ---------------------------------------------------------
  const std::vector<Bytes>& writes() const { return writes_; }
  // Writes that are frames (begin with the start byte), in order.
  std::vector<Bytes> frames() const;
  // The effective timeout of every Read call that waited, in order.
  const std::vector<double>& readTimeouts() const { return read_timeouts_; }
  std::size_t buffered() const { return rx_.size(); }
  int flushCount() const { return flushes_; }

  // --- PortInterface ------------------------------------------------------
  const std::string& name() const override { return name_; }
  bool Open() override {
    open_ = open_result_;
    return open_;
  }
  bool isOpened() const override { return open_; }
  bool Write(std::span<const std::uint8_t> bytes) override;
  void Flush() override { ++flushes_; }
  Bytes Read(std::size_t size, std::optional<double> timeout = std::nullopt) override;
  std::size_t inWaiting() override;
  bool waitForData(double timeout) override;
  void setBaudrate(int baud) override { baud_ = baud; }
  int getBaudrate() const override { return baud_; }
  void setReadTimeout(double seconds) override { read_timeout_ = seconds; }
  double getReadTimeout() const override { return read_timeout_; }
  void Close(bool = false) override { open_ = false; }

 private:
  struct Delivery {
    Clock::time_point at;
    Bytes bytes;
  };
  struct AfterWrite {
    int nth;
    double delay;
    Bytes bytes;
  };

  // Moves the scripted bytes whose time has come into the receive buffer.
  void deliverDue();

  FakeClock& clock_;
  std::string name_;
  bool open_ = true;
  bool open_result_ = true;
  int baud_ = 115200;
  double read_timeout_ = 1.0;
  int flushes_ = 0;
  std::deque<std::uint8_t> rx_;
  std::deque<Delivery> pending_;
  std::vector<AfterWrite> after_write_;
  std::vector<Bytes> writes_;
  std::vector<double> read_timeouts_;
  Responder responder_;
};

}  // namespace qrv::test

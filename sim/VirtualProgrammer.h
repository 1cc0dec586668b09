#pragma once
// The virtual programmer on a pseudo-terminal: it opens a pty, links a path of
// the caller's choice to its slave side, and serves the box's protocol on a
// thread of its own with one poll loop (no busy waiting) until stopped.
//
// The box answers only while the host has set the box's host-link speed on the
// line: it reads the terminal settings of the shared pty before taking each
// chunk of input (Linux shares one termios between master and slave).
//
// Thread safety: start, stop and the accessors may be called from any thread;
// withEngine and withState run the callable under the lock the serving thread
// takes for every step, so state can be inspected or changed between requests.

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "sim/Engine.h"

namespace qrv::sim {

struct SimOptions {
  std::string link;          // path of the symbolic link to the pty's slave side
  std::optional<int> speed;  // host-link speed; replaces the state's when given
  EngineOptions engine;
  std::vector<FaultRule> faults;
};

class VirtualProgrammer {
 public:
  VirtualProgrammer(BoxState state, SimOptions options);
  ~VirtualProgrammer();
  VirtualProgrammer(const VirtualProgrammer&) = delete;
  VirtualProgrammer& operator=(const VirtualProgrammer&) = delete;

  // Opens the pty, creates the link (replacing an older symbolic link, never
  // another kind of file) and starts serving. False with a message on failure.
  bool start(std::string* error = nullptr);
  // Stops serving, removes the link and closes the pty. Safe to call twice.
  void stop();
  // The box plugged back in: stops serving if it still does, power-cycles
  // the box (Engine::powerCycle, faults and state kept) and starts serving on
  // a fresh pty behind the same link. False with a message on failure.
  bool replug(std::string* error = nullptr);
  // False after stop() or once the port vanished (a Vanish fault).
  bool serving() const { return serving_; }

  const std::string& link() const { return options_.link; }
  const std::string& slaveName() const { return slave_name_; }

  template <class F>
  decltype(auto) withEngine(F&& f) {
    std::lock_guard<std::mutex> lock(mu_);
    return f(engine_);
  }
  template <class F>
  decltype(auto) withState(F&& f) {
    std::lock_guard<std::mutex> lock(mu_);
    return f(engine_.state());
  }
  std::vector<RequestRecord> requests();
  void clearRequests();
  void addFault(const FaultRule& rule);
  // Sends an unsolicited report now (plus its delay).
  void sendReport(const Report& report);

  // The baud rate for a termios speed constant; none when it is not a standard rate.
  static std::optional<int> baudOf(unsigned speed_constant);
  static bool isStandardRate(int baud);

 private:
  void loop();
  void wake();
  std::optional<int> lineSpeed() const;
  void closeLine();  // the pty and the link
  void closePty();   // everything

  Engine engine_;
  SimOptions options_;
  std::mutex mu_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> serving_{false};
  int master_ = -1;
  int slave_ = -1;  // kept open so the pty survives the host closing its side
  int wake_[2] = {-1, -1};
  std::string slave_name_;
};

}  // namespace qrv::sim

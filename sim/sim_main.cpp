// qrv_prog7_sim: the virtual programmer as a program.
//
//   qrv_prog7_sim --link PATH [options]     serve until SIGINT or SIGTERM
//   qrv_prog7_sim keytext --profile FILE [--type custom|manufacturer]
//                 [--uuid HEX] [--state FILE]  print a 152-digit key text
//
// See sim/README.md for every option and the behaviour it stands in for.

#include <signal.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "packages/QRVProgSign.h"
#include "packages/SafeFile.h"
#include "sim/VirtualProgrammer.h"

namespace {

using namespace qrv;
using namespace qrv::sim;

// Goes to standard output for --help and to standard error after a usage error. The default chip
// named here repeats the one in serveMain(), so change both together.
constexpr const char* kUsage = R"(usage:
  qrv_prog7_sim --link PATH [--speed BAUD] [--chip MODEL] [--state FILE]
                [--throttle] [--turnaround MS] [--fault SPEC]...
                [--wrong-speed silent|garbage] [--uart-peer echo|silent]
  qrv_prog7_sim keytext --profile FILE [--type custom|manufacturer]
                [--uuid HEX] [--state FILE]

  --link PATH       symbolic link to create for the pseudo-terminal
  --speed BAUD      host-link speed the box answers at (default 230400)
  --chip MODEL      target on the SWD lines: ZGM130S, EFR32ZG23 (default),
                    ZGM230S, EFR32MG21, MGM21, EFR32MG24, UNKNOWN, or none
  --state FILE      load the box's state at start, save it on exit
  --throttle        pace frames at baud/10 bytes per second
  --turnaround MS   time the box takes for each request
  --fault SPEC      inject a fault, e.g. nak:count=3  refuse:sub=39,status=41
                    slow:sub=9,ms=4000  vanish:skip=5  (see sim/README.md)
  --wrong-speed M   at a wrong line speed: stay silent (default) or send noise
  --uart-peer P     what answers on the target's UART: echo (default), silent
)";

// A cursor over the command-line words. next() does not check the end, so each call must follow a
// more() that returned true.
struct Args {
  std::vector<std::string> v;
  std::size_t i = 0;
  bool more() const { return i < v.size(); }
  const std::string& next() { return v[i++]; }
};

// Exit code 2 marks a wrong command line; failures while running return 1.
int usageError(const std::string& what) {
  std::cerr << "qrv_prog7_sim: " << what << "\n" << kUsage;
  return 2;
}

// A box's whole storage and its target's flash, as JSON text, stay far below this.
constexpr std::size_t kMaxStateFileBytes = 256u * 1024 * 1024;

// Reads, parses and converts in turn, and each stage that fails leaves its own message. error is
// written without a check, so it must not be null.
std::optional<BoxState> loadState(const std::string& path, std::string* error) {
  const ReadFileResult file = readRegularFile(path, kMaxStateFileBytes);
  if (!file.ok()) {
    *error = file.error == ReadFileError::TooLarge ? path + " is too large" : "cannot read " + path;
    return std::nullopt;
  }
  // The last argument turns exceptions off: bad text gives a discarded value, tested next, instead
  // of a throw that nobody here would catch.
  auto j = nlohmann::json::parse(file.data.begin(), file.data.end(), nullptr, false);
  if (j.is_discarded()) {
    *error = path + " is not valid JSON";
    return std::nullopt;
  }
  std::string why;
  auto s = BoxState::fromJson(j, &why);
  if (!s) *error = path + ": bad member " + why;
  return s;
}

// The state holds the box's key slots: owner-only, and replaced whole.
bool saveState(const BoxState& s, const std::string& path) {
  const std::string text = s.toJson().dump(2) + "\n";
  return writeFileAtomic(path,
                         ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                         FILE_MODE_SECRET)
      .ok();
}

// Seals the key and IV of a profile with the internal key of a box and prints the resulting text.
// The box comes from the state file when there is one, so the file given to --state decides which
// internal key is used.
int keytextMain(Args& a) {
  std::string profile, type = "custom", state_path;
  std::uint64_t uuid = 0;
  while (a.more()) {
    const std::string opt = a.next();
    // Every option of this command takes a value, so one check serves them all; serveMain() must
    // first pick out those that take none.
    if (!a.more()) return usageError("missing value for " + opt);
    const std::string val = a.next();
    if (opt == "--profile") {
      profile = val;
    } else if (opt == "--type") {
      type = val;
    } else if (opt == "--uuid") {
      try {
        // stoull throws when the text does not start with a number or the value exceeds 64 bits;
        // both end as a usage error. The text 1F gives 31.
        uuid = std::stoull(val, nullptr, 16);
      } catch (...) {
        return usageError("--uuid takes hexadecimal digits");
      }
    } else if (opt == "--state") {
      state_path = val;
    } else {
      return usageError("unknown option " + opt);
    }
  }
  if (profile.empty()) return usageError("keytext needs --profile");
  if (type != "custom" && type != "manufacturer")
    return usageError("--type: custom or manufacturer");
  auto p = QRVProgSign::_parse_json_profile(profile);
  if (!p) {
    std::cerr << "qrv_prog7_sim: " << profile << " is not a key profile (\"key\": 64 hex digits, "
              << "\"iv\": 32 hex digits)\n";
    return 1;
  }
  // Only internal_key is used from this box, so it needs no target. A state path that does not
  // exist is no error: the factory box stays in use.
  BoxState box = BoxState::factory("none");
  if (!state_path.empty() && std::filesystem::exists(state_path)) {
    std::string error;
    auto s = loadState(state_path, &error);
    if (!s) {
      std::cerr << "qrv_prog7_sim: " << error << "\n";
      return 1;
    }
    box = std::move(*s);
  }
  KeyPackage k;
  k.type = type == "custom" ? KeyPackage::TYPE_CUSTOM : KeyPackage::TYPE_MANUFACTURER;
  k.programmer_uuid = uuid;
  k.key.key = p->key;
  k.key.iv = p->iv;
  std::random_device rd;
  // seal() gets a new random number on each run, along with the internal key of the box chosen
  // above.
  std::cout << keyText(k.seal(box.internal_key, rd()), k.key) << "\n";
  return 0;
}

// Parses the options, builds the box's state, serves until a signal comes or the port vanishes,
// then saves the state. The order matters: the signal mask precedes the serving thread, and the
// thread is stopped before the save.
int serveMain(Args& a) {
  SimOptions opt;
  std::string chip, state_path;
  bool chip_given = false;
  std::string uart_peer;
  while (a.more()) {
    const std::string o = a.next();
    // Options without a value come before the check for a missing one, otherwise --throttle as the
    // last word would be refused.
    if (o == "--throttle") {
      opt.engine.throttle = true;
      continue;
    }
    if (o == "--help" || o == "-h") {
      std::cout << kUsage;
      return 0;
    }
    if (!a.more()) return usageError("missing value for " + o);
    const std::string val = a.next();
    // stoi throws on text that is no number and on values outside int; the handler below turns
    // both into a usage error naming the option.
    try {
      if (o == "--link") {
        opt.link = val;
      } else if (o == "--speed") {
        opt.speed = std::stoi(val);
        // Only rates in the programmer's table pass: 230400 is taken, 230401 is not. lineSpeed()
        // reports any other rate as 0, so a host could never match it.
        if (!VirtualProgrammer::isStandardRate(*opt.speed))
          return usageError("--speed: not a standard baud rate");
      } else if (o == "--chip") {
        chip = val;
        chip_given = true;
      } else if (o == "--state") {
        state_path = val;
      } else if (o == "--turnaround") {
        opt.engine.turnaround = std::chrono::milliseconds{std::stoi(val)};
      } else if (o == "--fault") {
        std::string error;
        auto f = parseFault(val, &error);
        if (!f) return usageError("--fault " + val + ": " + error);
        // The option may be repeated; the rules reach the engine in command-line order.
        opt.faults.push_back(*f);
      } else if (o == "--wrong-speed") {
        if (val != "silent" && val != "garbage")
          return usageError("--wrong-speed: silent or garbage");
        opt.engine.wrong_speed =
            val == "garbage" ? WrongSpeedMode::Garbage : WrongSpeedMode::Silent;
      } else if (o == "--uart-peer") {
        if (val != "echo" && val != "silent") return usageError("--uart-peer: echo or silent");
        uart_peer = val;
      } else {
        return usageError("unknown option " + o);
      }
    } catch (const std::exception&) {
      return usageError("bad number for " + o);
    }
  }
  if (opt.link.empty()) return usageError("--link is required");
  // The model is created here only to test the name, before any file is read. The word none has to
  // be let through separately because create() does not count it as a model.
  if (chip_given && chip != "none" && chip != "NONE" && !TargetChip::create(chip))
    return usageError("unknown chip model " + chip);

  // This state stands only when no state file exists; a loaded one replaces it whole, and the
  // default chip then plays no part.
  BoxState state = BoxState::factory(chip_given ? chip : "EFR32ZG23");
  // A path that does not exist yet is a normal first run: the file is written on exit.
  if (!state_path.empty() && std::filesystem::exists(state_path)) {
    std::string error;
    auto s = loadState(state_path, &error);
    if (!s) {
      std::cerr << "qrv_prog7_sim: " << error << "\n";
      return 1;
    }
    state = std::move(*s);
    // An explicit --chip replaces the stored target when it is another model.
    if (chip_given) {
      auto wanted = TargetChip::create(chip);  // none for "none"
      const std::string want = wanted ? wanted->model() : "";
      const std::string have = state.target ? state.target->model() : "";
      // The same model keeps its stored flash and lock state. With a stored EFR32MG24 and --chip
      // none, want is empty and differs from have, so the target is removed.
      if (want != have) state.target = std::move(wanted);
    }
  }
  // Without the option, the peer from the loaded or factory state stays.
  if (!uart_peer.empty()) state.uart.peer = uart_peer;

  // SIGINT and SIGTERM are taken by sigwait below; the serving thread inherits the mask.
  sigset_t sigs;
  sigemptyset(&sigs);
  sigaddset(&sigs, SIGINT);
  sigaddset(&sigs, SIGTERM);
  // Must come before vp.start() creates the thread. With the signals unblocked there, SIGTERM
  // could end the process by its default action, and the state would not be saved.
  pthread_sigmask(SIG_BLOCK, &sigs, nullptr);

  // state is moved from here on; later code reaches the live one through withState().
  VirtualProgrammer vp(std::move(state), opt);
  std::string error;
  if (!vp.start(&error)) {
    std::cerr << "qrv_prog7_sim: " << error << "\n";
    return 1;
  }
  // The lambda returns a string by value, so nothing refers to the state once the lock is
  // released.
  const std::string target = vp.withState([](BoxState& s) {
    return s.target ? s.target->model() + " (" + s.target->chipName() + ")" : std::string("none");
  });
  // endl flushes, so a script reading this through a pipe sees the line as soon as serving has
  // begun.
  std::cout << "qrv_prog7_sim: serving " << vp.link() << " -> " << vp.slaveName() << " at "
            << vp.withState([](BoxState& s) { return s.uart_speed; }) << " baud, target " << target
            << std::endl;

  // Wait for a signal; wake now and then to notice a vanished port.
  int sig = 0;
  while (vp.serving()) {
    timespec tick{0, 250'000'000};
    siginfo_t info;
    // Returns -1 when the 250 ms pass without a signal; that matches neither test, and the loop
    // looks at serving() again.
    sig = sigtimedwait(&sigs, &info, &tick);
    if (sig == SIGINT || sig == SIGTERM) break;
  }
  // Joins the serving thread, so no request from the host can change the state while it is saved.
  // It is needed after a vanished port as well, and the state is saved in that case too.
  vp.stop();
  if (!state_path.empty()) {
    const bool ok = vp.withState([&](BoxState& s) { return saveState(s, state_path); });
    // Losing the state counts as a failure, even though serving itself went well.
    if (!ok) {
      std::cerr << "qrv_prog7_sim: cannot save the state to " << state_path << "\n";
      return 1;
    }
  }
  std::cout << "qrv_prog7_sim: stopped" << std::endl;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Args a{std::vector<std::string>(argv + 1, argv + argc)};
  if (!a.more()) return usageError("nothing to do");
  // Recognised only as the first word; anything else is read as options of the serving mode.
  if (a.v[0] == "keytext") {
    a.next();
    return keytextMain(a);
  }
  return serveMain(a);
}

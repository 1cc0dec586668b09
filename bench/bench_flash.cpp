// Flash transfer speed of the real qrv_prog7 binary against the virtual
// programmer with an honest wire: frames paced at baud/10 bytes per second
// and a box turnaround per request. For one image filling the main flash it
// measures flashRead, flashFile onto a blank chip and flashFile of the
// unchanged image, and prints for each: the wall time of the whole command,
// the payload throughput as a fraction of the wire speed (over the transfer
// phase, from the first to the last memory request, and over the whole
// command), the requests made per flash page, and the host CPU time (user +
// system of qrv_prog7) as a fraction of the wall time. Then the same image
// written onto an erased chip with and without --json, turn about: the wall
// time ratio of the JSON run and its progress events per second of transfer.
//
//   bench_flash [path/to/qrv_prog7] [--chip MODEL] [--baud N] [--turnaround MS]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "ChildRun.h"
#include "sim/VirtualProgrammer.h"

namespace fs = std::filesystem;
using namespace qrv;
using Clock = std::chrono::steady_clock;

using qrv::bench::ChildRun;
using qrv::bench::runChild;

namespace {

constexpr int kRead = 8, kResume = 12, kErase = 37, kWrite = 39, kCrc = 54;

struct Config {
  std::string binary;
  std::string chip = "EFR32ZG23";
  int baud = 921600;
  int turnaround_ms = 1;
};

struct Phase {
  std::map<int, int> count;  // memory requests by subcommand
  double transfer = 0;       // first memory request to the request after the last one
};

Phase analyse(const std::vector<sim::RequestRecord>& log) {
  Phase p;
  std::optional<sim::SteadyTime> first, after_last;
  bool in_transfer = false;
  for (const auto& r : log) {
    const int sub = r.sub();
    const bool memory = sub == kRead || sub == kWrite || sub == kCrc || sub == kErase;
    // Device-information reads of the connection are not payload.
    if (sub == kRead && r.data.size() >= 5 && readLe32(r.data, 1) >= 0x0FE08000 &&
        readLe32(r.data, 1) < 0x0FE08200)
      continue;
    if (memory) {
      ++p.count[sub];
      if (!first) first = r.at;
      in_transfer = true;
    } else if (in_transfer && sub == kResume) {
      after_last = r.at;
      in_transfer = false;
    }
  }
  if (first && after_last) p.transfer = std::chrono::duration<double>(*after_last - *first).count();
  return p;
}

void report(const char* name, const ChildRun& run, const Phase& p, std::size_t payload,
            std::size_t pages, double wire) {
  std::printf("%-26s exit %d  wall %7.2f s  CPU %5.3f s (%.1f%% of one core)\n", name, run.status,
              run.wall, run.cpu, 100.0 * run.cpu / run.wall);
  if (payload && p.transfer > 0) {
    std::printf(
        "%-26s payload %zu B: %.3f of wire speed over the transfer (%.2f s), %.3f over "
        "the whole command\n",
        "", payload, payload / p.transfer / wire, p.transfer, payload / run.wall / wire);
  }
  if (p.count.empty()) return;
  std::printf("%-26s requests per page:", "");
  for (const auto& [sub, n] : p.count) {
    const char* label = sub == kRead    ? "read"
                        : sub == kWrite ? "write"
                        : sub == kCrc   ? "crc"
                                        : "erase";
    std::printf(" %s %.2f", label, static_cast<double>(n) / pages);
  }
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  Config cfg;
#ifdef QRV_PROG7_BIN
  cfg.binary = QRV_PROG7_BIN;
#endif
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--chip" && i + 1 < argc) {
      cfg.chip = argv[++i];
    } else if (a == "--baud" && i + 1 < argc) {
      cfg.baud = std::atoi(argv[++i]);
    } else if (a == "--turnaround" && i + 1 < argc) {
      cfg.turnaround_ms = std::atoi(argv[++i]);
    } else {
      cfg.binary = a;
    }
  }
  if (cfg.binary.empty()) {
    std::fprintf(stderr,
                 "usage: bench_flash path/to/qrv_prog7 [--chip M] [--baud N] [--turnaround MS]\n");
    return 2;
  }

  std::string tmpl = (fs::temp_directory_path() / "qrv_bench_flash_XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return 1;
  const fs::path dir = tmpl;
  fs::create_directories(dir / "home");
  setenv("HOME", (dir / "home").c_str(), 1);
  setenv("QRV_PROG7_UPDATE_CHECK", "0", 1);

  auto chip = sim::TargetChip::create(cfg.chip);
  if (!chip) {
    std::fprintf(stderr, "unknown chip model %s\n", cfg.chip.c_str());
    return 2;
  }
  const sim::MemoryArea flash = *chip->area("flash");
  sim::BoxState state = sim::BoxState::factory(cfg.chip);
  sim::SimOptions so;
  so.link = (dir / "programmer").string();
  so.speed = cfg.baud;
  so.engine.throttle = true;
  so.engine.turnaround = std::chrono::milliseconds(cfg.turnaround_ms);
  sim::VirtualProgrammer box(std::move(state), so);
  std::string error;
  if (!box.start(&error)) {
    std::fprintf(stderr, "virtual programmer: %s\n", error.c_str());
    return 1;
  }

  // The image fills the main flash; random bytes, as compiled code looks to the CRC.
  const std::size_t size = std::min<std::size_t>(flash.size, 512 * 1024);
  Bytes image(size);
  std::mt19937 gen(7);
  for (auto& b : image) b = static_cast<std::uint8_t>(gen());
  const std::string bin = (dir / "image.bin").string();
  std::ofstream(bin, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), size);

  const double wire = cfg.baud / 10.0;
  const std::size_t pages = size / flash.page;
  const std::string device = so.link, baud = std::to_string(cfg.baud);
  const std::string addr = std::to_string(flash.addr), length = std::to_string(size);
  std::printf(
      "chip %s, %zu bytes (%zu pages of %u), %d baud = %.0f B/s on the wire, turnaround %d ms\n\n",
      cfg.chip.c_str(), size, pages, flash.page, cfg.baud, wire, cfg.turnaround_ms);

  auto command = [&](std::vector<std::string> args) {
    args.insert(args.begin(), cfg.binary);
    for (const auto& a : {"-d", device.c_str(), "-b", baud.c_str()}) args.emplace_back(a);
    return args;
  };
  auto step = [&](const char* name, std::vector<std::string> args, std::size_t payload) {
    box.clearRequests();
    const ChildRun run = runChild(command(std::move(args)));
    report(name, run, analyse(box.requests()), payload, pages, wire);
    return run.status == 0;
  };

  // The fixed cost of a run (process start, connection, target sequence).
  bool ok = step("chipInfo (fixed cost)", {"chipInfo"}, 0);
  ok = step("flashFile (blank chip)", {"flashFile", bin, "-a", addr}, size) && ok;
  ok = step("flashFile (unchanged)", {"flashFile", bin, "-a", addr}, 0) && ok;
  ok = step("flashRead", {"flashRead", "-a", addr, "-l", length, "-o", (dir / "read.bin").string()},
            size) &&
       ok;
  const bool same = box.withState([&](sim::BoxState& s) {
    Bytes out;
    s.target->read(flash.addr, static_cast<std::uint32_t>(size), out);
    return out == image;
  });
  std::printf("\nflash holds the image: %s\n", same ? "yes" : "NO");

  // The JSON stream's cost: the same write with and without --json, in
  // turns so that load on the machine meets both alike.
  const std::string events = (dir / "events.jsonl").string();
  double human_wall = 0, json_wall = 0, max_rate = 0;
  constexpr int kTurns = 3;
  for (int turn = 0; turn < kTurns; ++turn) {
    for (const bool json : {false, true}) {
      ok = runChild(command({"eraseMass"})).status == 0 && ok;
      std::vector<std::string> args = command({"flashFile", bin, "-a", addr});
      if (json) args.emplace_back("--json");
      box.clearRequests();
      const ChildRun run = runChild(args, json ? events : "/dev/null");
      ok = run.status == 0 && ok;
      (json ? json_wall : human_wall) += run.wall;
      if (!json) continue;
      std::ifstream in(events);
      int progress = 0;
      for (std::string line; std::getline(in, line);)
        progress += line.find("\"type\":\"progress\"") != std::string::npos;
      // Over the transfer, where the progress events are.
      const double transfer = analyse(box.requests()).transfer;
      if (transfer > 0) max_rate = std::max(max_rate, progress / transfer);
    }
  }
  std::printf("flashFile --json / without: wall %.3f (%d turns), progress events %.1f/s at most\n",
              json_wall / human_wall, kTurns, max_rate);

  box.stop();
  std::error_code ec;
  fs::remove_all(dir, ec);
  return ok && same ? 0 : 1;
}

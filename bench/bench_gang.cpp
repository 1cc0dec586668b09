// Several programmers with one command, against honest virtual programmers
// (frames paced at baud/10 bytes per second, a box turnaround per request):
// flashFile of one image onto a blank chip on one box alone, then of another
// image on four boxes at once with one command, in the same run. Prints the
// aggregate payload throughput of the four against four times that of one
// box alone (whole commands, process start and connection included, and the
// transfer phases only), and the host CPU per box: user + system time of the
// whole run (the run itself and every box's run, reaped) over its wall time.
//
//   bench_gang [path/to/qrv_prog7] [--boxes N] [--baud N] [--turnaround MS] [--kib N]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ChildRun.h"
#include "sim/VirtualProgrammer.h"

namespace fs = std::filesystem;
using namespace qrv;

using qrv::bench::ChildRun;
using qrv::bench::runChild;

namespace {

constexpr int kWrite = 39;

struct Config {
  std::string binary;
  int boxes = 4;
  int baud = 921600;
  int turnaround_ms = 1;
  std::size_t kib = 512;
};

// From the first to the last image write the box received, in seconds.
double transferSeconds(const std::vector<sim::RequestRecord>& log) {
  std::optional<sim::SteadyTime> first, last;
  for (const auto& r : log) {
    if (r.sub() != kWrite) continue;
    if (!first) first = r.at;
    last = r.at;
  }
  if (!first) return 0;
  return std::chrono::duration<double>(*last - *first).count();
}

Bytes randomImage(std::size_t size, unsigned seed) {
  Bytes image(size);
  std::mt19937 gen(seed);
  for (auto& b : image) b = static_cast<std::uint8_t>(gen());
  return image;
}

void writeFile(const std::string& path, const Bytes& data) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

}  // namespace

int main(int argc, char** argv) {
  Config cfg;
#ifdef QRV_PROG7_BIN
  cfg.binary = QRV_PROG7_BIN;
#endif
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--boxes" && i + 1 < argc) {
      cfg.boxes = std::max(2, std::atoi(argv[++i]));
    } else if (a == "--baud" && i + 1 < argc) {
      cfg.baud = std::atoi(argv[++i]);
    } else if (a == "--turnaround" && i + 1 < argc) {
      cfg.turnaround_ms = std::atoi(argv[++i]);
    } else if (a == "--kib" && i + 1 < argc) {
      cfg.kib = static_cast<std::size_t>(std::max(1, std::atoi(argv[++i])));
    } else {
      cfg.binary = a;
    }
  }
  if (cfg.binary.empty()) {
    std::fprintf(stderr,
                 "usage: bench_gang path/to/qrv_prog7 [--boxes N] [--baud N] [--turnaround MS] "
                 "[--kib N]\n");
    return 2;
  }

  std::string tmpl = (fs::temp_directory_path() / "qrv_bench_gang_XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return 1;
  const fs::path dir = tmpl;
  fs::create_directories(dir / "home");
  setenv("HOME", (dir / "home").c_str(), 1);
  setenv("QRV_PROG7_UPDATE_CHECK", "0", 1);

  const std::string chip = "EFR32ZG23";
  std::vector<std::unique_ptr<sim::VirtualProgrammer>> boxes;
  std::vector<std::string> ports;
  std::uint32_t flash_addr = 0;
  std::size_t size = cfg.kib * 1024;
  for (int i = 0; i < cfg.boxes; ++i) {
    sim::BoxState state = sim::BoxState::factory(chip);
    const sim::MemoryArea flash = *state.target->area("flash");
    flash_addr = flash.addr;
    size = std::min<std::size_t>(size, flash.size);
    state.uuid = 0x6A6A000000000000ull + static_cast<std::uint64_t>(i);
    sim::SimOptions so;
    so.link = (dir / ("programmer" + std::to_string(i))).string();
    so.speed = cfg.baud;
    so.engine.throttle = true;
    so.engine.turnaround = std::chrono::milliseconds(cfg.turnaround_ms);
    auto box = std::make_unique<sim::VirtualProgrammer>(std::move(state), so);
    std::string error;
    if (!box->start(&error)) {
      std::fprintf(stderr, "virtual programmer: %s\n", error.c_str());
      return 1;
    }
    ports.push_back(so.link);
    boxes.push_back(std::move(box));
  }

  // A different image for each run, so that every box writes every page.
  const std::string alone_image = (dir / "alone.bin").string();
  const std::string gang_image = (dir / "gang.bin").string();
  writeFile(alone_image, randomImage(size, 1));
  writeFile(gang_image, randomImage(size, 2));
  const std::string addr = std::to_string(flash_addr), baud = std::to_string(cfg.baud);
  const double wire = cfg.baud / 10.0;
  std::printf("%d boxes, %s, %zu bytes each, %d baud = %.0f B/s on the wire, turnaround %d ms\n\n",
              cfg.boxes, chip.c_str(), size, cfg.baud, wire, cfg.turnaround_ms);

  for (auto& b : boxes) b->clearRequests();
  const ChildRun alone =
      runChild({cfg.binary, "flashFile", alone_image, "-a", addr, "-d", ports[0], "-b", baud});
  const double alone_transfer = transferSeconds(boxes[0]->requests());

  std::string list;
  for (const auto& p : ports) list += (list.empty() ? "" : ",") + p;
  for (auto& b : boxes) b->clearRequests();
  const ChildRun gang =
      runChild({cfg.binary, "flashFile", gang_image, "-a", addr, "-d", list, "-b", baud});
  double gang_transfer = 0;  // the slowest box's
  for (auto& b : boxes) gang_transfer = std::max(gang_transfer, transferSeconds(b->requests()));

  std::printf("one box alone          exit %d  wall %6.2f s  CPU %5.3f s (%.1f%% of one core)\n",
              alone.status, alone.wall, alone.cpu, 100.0 * alone.cpu / alone.wall);
  std::printf(
      "%d boxes, one command   exit %d  wall %6.2f s  CPU %5.3f s (%.1f%% of one core, "
      "%.1f%% per box)\n",
      cfg.boxes, gang.status, gang.wall, gang.cpu, 100.0 * gang.cpu / gang.wall,
      100.0 * gang.cpu / gang.wall / cfg.boxes);
  const double n = cfg.boxes;
  std::printf(
      "\naggregate throughput, whole commands:  %.0f B/s against %d x %.0f B/s: ratio %.3f\n",
      n * size / gang.wall, cfg.boxes, size / alone.wall, alone.wall / gang.wall);
  if (alone_transfer > 0 && gang_transfer > 0)
    std::printf(
        "aggregate throughput, transfer phases: %.0f B/s against %d x %.0f B/s: ratio %.3f\n",
        n * size / gang_transfer, cfg.boxes, size / alone_transfer, alone_transfer / gang_transfer);
  std::printf("one box alone uses %.3f of the wire speed over its transfer\n",
              alone_transfer > 0 ? size / alone_transfer / wire : 0.0);

  bool same = true;
  const Bytes expected = randomImage(size, 2);
  for (auto& b : boxes)
    same = same && b->withState([&](sim::BoxState& s) {
      Bytes out;
      s.target->read(flash_addr, static_cast<std::uint32_t>(size), out);
      return out == expected;
    });
  std::printf("\nevery box holds the image: %s\n", same ? "yes" : "NO");

  for (auto& b : boxes) b->stop();
  std::error_code ec;
  fs::remove_all(dir, ec);
  return alone.status == 0 && gang.status == 0 && same ? 0 : 1;
}

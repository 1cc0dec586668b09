// slotStore speed of the real qrv_prog7 binary against the virtual programmer
// with an honest wire: frames paced at baud/10 bytes per second and a box
// turnaround per request. A package of 512 KiB of image (random bytes, which
// do not compress) goes into an empty slot; the bench prints the wall time,
// the payload throughput as a fraction of the wire speed over the upload
// (from the open request to the end request) and over the whole command, and
// the host CPU time (user + system of qrv_prog7) as a fraction of the wall time.
//
//   bench_slot [path/to/qrv_prog7] [--baud N] [--turnaround MS] [--kib N]

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "ChildRun.h"
#include "packages/QRVProgSign.h"
#include "sim/VirtualProgrammer.h"

namespace fs = std::filesystem;
using namespace qrv;
using Clock = std::chrono::steady_clock;

using qrv::bench::ChildRun;
using qrv::bench::runChild;

namespace {

constexpr int kOpen = 62, kWrite = 63, kEnd = 64;

}  // namespace

int main(int argc, char** argv) {
  std::string binary;
#ifdef QRV_PROG7_BIN
  binary = QRV_PROG7_BIN;
#endif
  int baud = 921600, turnaround_ms = 1, kib = 512;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--baud" && i + 1 < argc) {
      baud = std::atoi(argv[++i]);
    } else if (a == "--turnaround" && i + 1 < argc) {
      turnaround_ms = std::atoi(argv[++i]);
    } else if (a == "--kib" && i + 1 < argc) {
      kib = std::atoi(argv[++i]);
    } else {
      binary = a;
    }
  }
  if (binary.empty()) {
    std::fprintf(stderr, "usage: bench_slot path/to/qrv_prog7 [--baud N] [--turnaround MS]\n");
    return 2;
  }

  std::string tmpl = (fs::temp_directory_path() / "qrv_bench_slot_XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return 1;
  const fs::path dir = tmpl;
  fs::create_directories(dir / "home");
  setenv("HOME", (dir / "home").c_str(), 1);
  setenv("QRV_PROG7_UPDATE_CHECK", "0", 1);

  PackageMetadata md;
  md.image.resize(static_cast<std::size_t>(kib) * 1024);
  std::mt19937 gen(7);
  for (auto& b : md.image) b = static_cast<std::uint8_t>(gen());
  md.obj = QRVProgSign::PKQRV_OBJ_FORMAT_BIN;
  md.type = QRVProgSign::PKQRV_TYPE_APP;
  md.family = 4;
  md.chip = 9;
  md.filename = "bench.hex";
  const BuildResult built = QRVProgSign::_append_header(md);
  const std::string package = (dir / "bench.pkqrv").string();
  std::ofstream(package, std::ios::binary)
      .write(reinterpret_cast<const char*>(built.value.data()),
             static_cast<std::streamsize>(built.value.size()));
  const std::size_t payload = QRVProgSign::decoder(built.value).inner.size() - 112;

  sim::SimOptions so;
  so.link = (dir / "programmer").string();
  so.speed = baud;
  so.engine.throttle = true;
  so.engine.turnaround = std::chrono::milliseconds(turnaround_ms);
  sim::VirtualProgrammer box(sim::BoxState::factory(), so);
  std::string error;
  if (!box.start(&error)) {
    std::fprintf(stderr, "virtual programmer: %s\n", error.c_str());
    return 1;
  }

  const double wire = baud / 10.0;
  std::printf("payload %zu bytes, %d baud = %.0f B/s on the wire, turnaround %d ms\n", payload,
              baud, wire, turnaround_ms);
  // The ideal of 240-byte pieces: per piece the request frame (SOF, length,
  // type, function, subcommand, 4-byte file number, 240 data bytes,
  // checksum: 250 bytes), the box's ACK, its 7-byte reply and the host's
  // ACK go over the wire, and the box takes its turnaround.
  const double piece_time = (250.0 + 1 + 7 + 1) / wire + turnaround_ms / 1000.0;
  std::printf("ideal for 240-byte pieces: %.3f of the wire speed\n\n", 240.0 / piece_time / wire);

  const ChildRun run =
      runChild({binary, "slotStore", package, "-d", so.link, "-b", std::to_string(baud)});
  std::optional<sim::SteadyTime> open, end;
  std::size_t writes = 0;
  for (const auto& r : box.requests()) {
    if (r.sub() == kOpen && !open) open = r.at;
    if (r.sub() == kWrite) ++writes;
    if (r.sub() == kEnd) end = r.at;
  }
  const double upload = open && end ? std::chrono::duration<double>(*end - *open).count() : 0;
  std::printf("slotStore exit %d  wall %.2f s  CPU %.3f s (%.1f%% of one core)\n", run.status,
              run.wall, run.cpu, 100.0 * run.cpu / run.wall);
  if (upload > 0)
    std::printf(
        "upload: %zu write requests in %.2f s = %.0f B/s, %.3f of wire speed; whole command "
        "%.3f\n",
        writes, upload, payload / upload, payload / upload / wire, payload / run.wall / wire);
  const bool stored = box.withState([](sim::BoxState& s) { return s.files.size() == 1; });
  std::printf("the package is stored: %s\n", stored ? "yes" : "NO");

  box.stop();
  std::error_code ec;
  fs::remove_all(dir, ec);
  return run.status == 0 && stored ? 0 : 1;
}

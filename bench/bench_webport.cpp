// The web serial bridge against the virtual programmer's echoing target UART,
// with an honest wire (frames paced at baud/10 bytes per second): a one-byte
// round trip and a 64 KiB stream, each first straight through the
// programmer's tunnel on this thread (the reference run) and then through the
// bridge with the remote port a tool uses. Printed: the times, and the bridge
// as a ratio of the reference and of the target UART's own wire time.
//
//   bench_webport [--baud N] [--rounds N] [--kib N]

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "link/RemotePort.h"
#include "programmer/QrvProgrammer.h"
#include "programmer/WebSerialService.h"
#include "sim/VirtualProgrammer.h"

namespace fs = std::filesystem;
using namespace qrv;
using Steady = std::chrono::steady_clock;

namespace {

// Speed of the target's UART behind the tunnel.
constexpr std::uint32_t kTunnelBaud = 921600;
// Bytes per write of the stream, as a terminal or a flasher would send them.
constexpr std::size_t kStreamChunk = 256;
// Every wait for echoed bytes ends after this.
constexpr double kEchoWait = 5.0;

double seconds(Steady::time_point since) {
  return std::chrono::duration<double>(Steady::now() - since).count();
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

Bytes pattern(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 31 + 7);
  return b;
}

// ---- straight through the tunnel ----

// Reads tunnel reports until `n` bytes came back; false when they stop coming.
bool echoed(QrvProgrammer& prog, std::size_t n, Bytes* into = nullptr) {
  std::size_t got = 0;
  const auto start = Steady::now();
  while (got < n) {
    if (seconds(start) > kEchoWait) return false;
    const SapiResult r = prog.swdUartRead(0.1);
    if (!r.ok() || !r.data) continue;
    got += r.data->size();
    if (into) into->insert(into->end(), r.data->begin(), r.data->end());
  }
  return true;
}

double directRoundTrip(QrvProgrammer& prog, int rounds) {
  std::vector<double> t;
  for (int i = 0; i < rounds; ++i) {
    const Bytes one{static_cast<std::uint8_t>(i)};
    const auto start = Steady::now();
    if (!prog.swdUartWrite(one).ok() || !echoed(prog, 1)) return -1;
    t.push_back(seconds(start));
  }
  return median(t);
}

double directStream(QrvProgrammer& prog, const Bytes& data) {
  const auto start = Steady::now();
  std::size_t written = 0;
  Bytes back;
  while (written < data.size()) {
    const std::size_t n = std::min(kStreamChunk, data.size() - written);
    if (!prog.swdUartWrite(std::span(data).subspan(written, n)).ok()) return -1;
    written += n;
  }
  // Reports that came during the writes were kept aside by the link.
  if (!echoed(prog, data.size(), &back) || back != data) return -1;
  return seconds(start);
}

// ---- through the bridge ----

double bridgeRoundTrip(RemotePort& port, int rounds) {
  std::vector<double> t;
  for (int i = 0; i < rounds; ++i) {
    const Bytes one{static_cast<std::uint8_t>(i)};
    const auto start = Steady::now();
    if (!port.Write(one) || port.Read(1, kEchoWait).size() != 1) return -1;
    t.push_back(seconds(start));
  }
  return median(t);
}

double bridgeStream(RemotePort& port, const Bytes& data) {
  const auto start = Steady::now();
  for (std::size_t written = 0; written < data.size(); written += kStreamChunk) {
    const std::size_t n = std::min(kStreamChunk, data.size() - written);
    if (!port.Write(std::span(data).subspan(written, n))) return -1;
  }
  const Bytes back = port.Read(data.size(), kEchoWait);
  if (back != data) return -1;
  return seconds(start);
}

}  // namespace

int main(int argc, char** argv) {
  int baud = 921600, rounds = 50, kib = 64;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--baud") baud = std::atoi(argv[i + 1]);
    if (a == "--rounds") rounds = std::atoi(argv[i + 1]);
    if (a == "--kib") kib = std::atoi(argv[i + 1]);
  }
  std::string tmpl = (fs::temp_directory_path() / "qrv_bench_webport_XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return 1;
  const fs::path dir = tmpl;

  sim::SimOptions so;
  so.link = (dir / "programmer").string();
  so.speed = baud;
  so.engine.throttle = true;
  sim::VirtualProgrammer box(sim::BoxState::factory(), so);
  std::string error;
  if (!box.start(&error)) {
    std::fprintf(stderr, "virtual programmer: %s\n", error.c_str());
    return 1;
  }
  QrvProgrammer prog(so.link, baud);
  if (!prog.connect()) {
    std::fprintf(stderr, "cannot open %s\n", so.link.c_str());
    return 1;
  }
  const Bytes stream = pattern(static_cast<std::size_t>(kib) * 1024);
  const double uart_wire = stream.size() * 10.0 / kTunnelBaud;
  std::printf("host link %d baud, target UART %u baud, stream %zu bytes (%.3f s on the UART)\n\n",
              baud, kTunnelBaud, stream.size(), uart_wire);

  // Reference: this thread drives the tunnel itself.
  double ref_rtt = -1, ref_stream = -1;
  if (prog.swdUartStart(kTunnelBaud, true).ok()) {
    ref_rtt = directRoundTrip(prog, rounds);
    ref_stream = directStream(prog, stream);
  }
  prog.swdFullStop();

  // The same through the bridge, as a remote tool reaches it.
  double rtt = -1, streamed = -1;
  {
    ProgrammerUartDevice uart(prog);
    WebSerialService service("127.0.0.1", 0, "VIRTUAL", uart);
    if (service.start() && service.isRunning()) {
      RemotePort port(service.getLocalAdress(), static_cast<int>(kTunnelBaud));
      if (port.Open()) {
        rtt = bridgeRoundTrip(port, rounds);
        streamed = bridgeStream(port, stream);
      }
      port.Close(true);
    }
    service.stop();
  }

  std::printf("one-byte round trip (median of %d): reference %.2f ms, bridge %.2f ms, ratio %.2f\n",
              rounds, ref_rtt * 1e3, rtt * 1e3, ref_rtt > 0 ? rtt / ref_rtt : 0.0);
  std::printf("%d KiB stream: reference %.3f s, bridge %.3f s, ratio %.2f\n", kib, ref_stream,
              streamed, ref_stream > 0 ? streamed / ref_stream : 0.0);
  std::printf("stream against the target UART's wire time: reference %.2f, bridge %.2f\n",
              ref_stream / uart_wire, streamed / uart_wire);

  prog.disconnect();
  box.stop();
  std::error_code ec;
  fs::remove_all(dir, ec);
  return rtt > 0 && streamed > 0 && ref_rtt > 0 && ref_stream > 0 ? 0 : 1;
}

// What the production ledger costs. A flashProduct run (DSK and QR label)
// of the real binary against the virtual programmer is timed with the
// ledger off, on a SQLite file and on a PostgreSQL server on loopback (a
// cluster of its own, started here), the three interleaved so that drift
// hits them alike; the medians and their differences and ratios are
// printed. Then `ledger --format csv` over a ledger of 100,000 records.
//
//   bench_ledger [--runs N] [--records N]

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "StorageTestUtil.h"
#include "ledger/LedgerStore.h"
#include "packages/QRVProgSign.h"
#include "support/SimFixture.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using namespace qrv;
using Clock = std::chrono::steady_clock;
using S = QRVProgSign;

namespace {

// Packs one binary package and writes it to path. A non-empty image is used as it is and size is
// then ignored; otherwise size random bytes are made. The generator is seeded with type, so a
// given type and size give the same bytes on every run and runs stay comparable.
void writePkg(const fs::path& path, std::uint8_t type, std::uint32_t base, std::size_t size,
              std::uint32_t version, const sim::AesKey* key, const Bytes& image = {}) {
  PackageMetadata md;
  std::mt19937 gen(type);
  md.image = image;
  if (md.image.empty()) {
    md.image.resize(size);
    for (auto& b : md.image) b = static_cast<std::uint8_t>(gen());
  }
  md.obj = S::PKQRV_OBJ_FORMAT_BIN;
  md.type = type;
  md.base_addr = base;
  md.filename = path.filename().string();
  md.version_app = version;
  md.family = 4;
  md.chip = 9;
  md.timestamp = 1700000000;
  // The AES-CTR flag and the profile with key and IV are set together. A null key sets neither, so
  // the package goes out with the plain BIN format.
  if (key) {
    md.obj |= S::PKQRV_OBJ_FORMAT_AES_CTR;
    PkqrvProfile prof;
    prof.key = key->key;
    prof.iv = key->iv;
    md.profile = prof;
  }
  const BuildResult built = S::_append_header(md);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(built.value.data()),
             static_cast<std::streamsize>(built.value.size()));
}

// Gives the virtual programmer all that flashProduct needs: first the key, then five packages, one
// slotStore run each. Returns false at the first command that fails, and main then gives up before
// anything is timed.
bool storeProduct(test::SimFixture& sim) {
  const test::StoredKey key = test::sealedKey(sim, 11);
  if (sim.runDevice({"keyStore", key.text}).exitCode != 0) return false;
  const fs::path d = sim.dir();
  // The key image is 88 bytes: 2 of 0xFF, 16 of 0xA5, 4 of 0xFF, 64 of 0x5A and 2 of 0xFF. Being
  // non-empty, it replaces the random contents in writePkg, which is why the KEY package below
  // passes size 0.
  Bytes key_image = {0xFF, 0xFF};
  key_image.insert(key_image.end(), 16, 0xA5);
  key_image.insert(key_image.end(), 4, 0xFF);
  key_image.insert(key_image.end(), 64, 0x5A);
  key_image.insert(key_image.end(), 2, 0xFF);
  writePkg(d / "app.pkqrv", S::PKQRV_TYPE_APP, 0x08006000, 3000, 0x01000002, &key.key);
  writePkg(d / "boot.pkqrv", S::PKQRV_TYPE_BOOTLOADER, 0x08000000, 2000, 0x00000205, &key.key);
  writePkg(d / "key.pkqrv", S::PKQRV_TYPE_KEY, 0, 0, 1, &key.key, key_image);
  writePkg(d / "se.pkqrv", S::PKQRV_TYPE_SE, 0x08080000, 2048, 0x00020300, &key.key);
  // The only package without a key, so it is stored unencrypted.
  writePkg(d / "ram.pkqrv", S::PKQRV_TYPE_RAMBOOT, 0x20000000, 1024, 0x01020007, nullptr);
  for (const char* f : {"app.pkqrv", "boot.pkqrv", "key.pkqrv", "se.pkqrv", "ram.pkqrv"})
    if (sim.runDevice({"slotStore", (d / f).string()}).exitCode != 0) return false;
  return true;
}

// A PostgreSQL cluster of its own on 127.0.0.1 (run as "nobody" under root).
class Postgres {
 public:
  // Finds the server programs, creates a cluster in a temporary directory and starts it. Every
  // early return leaves ok_ false, which main takes as a reason to leave PostgreSQL out, not as an
  // error.
  explicit Postgres(int port) : port_(port) {
    // With an error code passed in, a missing directory gives an empty loop instead of an
    // exception. If several versions are installed, the last one the iteration yields is used.
    for (const auto& e : fs::directory_iterator("/usr/lib/postgresql", ec_))
      if (fs::exists(e.path() / "bin" / "initdb")) bin_ = e.path() / "bin";
    if (bin_.empty()) return;
    root_ = dir_.path() / "pg";
    fs::create_directories(root_);
    // initdb and the server refuse to run as root, so under root they are started as nobody. That
    // user must own root_ and be able to pass through its parent directory, hence the execute bit
    // for others there.
    if (::geteuid() == 0) {
      fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::others_exec);
      as_user_ = "setpriv --reuid=nobody --regid=nogroup --clear-groups -- ";
      if (std::system(("chown nobody:nogroup '" + root_.string() + "'").c_str()) != 0) return;
    }
    const std::string data = (root_ / "data").string();
    // The server starts only if initdb succeeded. The -w makes pg_ctl wait until the server is up,
    // so ok_ also means that it can be used. The socket goes into root_, which the server's user
    // can write to, unlike perhaps the default socket directory.
    ok_ = shell("'" + (bin_ / "initdb").string() + "' -D '" + data +
                "' -U postgres --auth=trust -E UTF8") &&
          shell("'" + (bin_ / "pg_ctl").string() + "' -D '" + data + "' -l '" +
                (root_ / "log").string() + "' -w -o \"-k '" + root_.string() +
                "' -c listen_addresses=127.0.0.1 -p " + std::to_string(port_) + "\" start");
  }
  // The body runs before the members are destroyed, so the server is stopped, and waited for with
  // -w, while its data directory still exists.
  ~Postgres() {
    if (ok_)
      shell("'" + (bin_ / "pg_ctl").string() + "' -D '" + (root_ / "data").string() +
            "' -w -m fast stop");
  }
  bool ok() const { return ok_; }
  std::string uri() const {
    return "postgresql://postgres@127.0.0.1:" + std::to_string(port_) + "/postgres";
  }

 private:
  // Runs one command through the system shell and is true only for exit status 0. The output is
  // appended to setup.log; the calling shell opens that file, so this happens with the caller's
  // rights even when as_user_ switches the command to nobody.
  bool shell(const std::string& command) const {
    return std::system(
               (as_user_ + command + " >>'" + (root_ / "setup.log").string() + "' 2>&1").c_str()) ==
           0;
  }
  test::TempDir dir_{"bench_pg"};
  int port_;
  fs::path bin_, root_;
  std::string as_user_;
  std::error_code ec_;
  bool ok_ = false;
};

// Takes a copy, so sorting leaves the caller's order alone. For an even count it is the upper of
// the two middle values: of 4 it returns the third. An empty list gives 0.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 15;
  std::size_t record_count = 100000;
  // Options are read in pairs of name and value. An unknown name is skipped with its value, and a
  // last argument without a partner is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--runs") runs = std::atoi(argv[i + 1]);
    if (a == "--records") record_count = static_cast<std::size_t>(std::atoll(argv[i + 1]));
  }
  test::SimFixture sim;
  if (!sim.ok() || !storeProduct(sim)) {
    std::fprintf(stderr, "bench_ledger: the virtual programmer could not be set up\n");
    return 1;
  }
  const fs::path profile = sim.dir() / "profile.json";
  std::ofstream(profile) << R"({"s2_keys": 135, "device_type": 7, "device_icon": 1792,
    "vendor": 0, "product_type": 4, "product_id": 1, "version": 258})";
  const std::vector<std::string> product = {"flashProduct",
                                            "-o",
                                            "DSK",
                                            "-o",
                                            "NO_LOCK",
                                            "-dp",
                                            profile.string(),
                                            "-qr",
                                            (sim.dir() / "qr").string()};
  // The port lies between 54000 and 54999 and follows the process id, so two benchmarks running at
  // once seldom ask for the same one.
  Postgres pg(54000 + static_cast<int>(::getpid() % 1000));
  struct Mode {
    const char* name;
    std::string setting;
    std::vector<double> wall;
  };
  // "off" must stay first: modes[0] is the baseline for the differences and ratios printed below.
  std::vector<Mode> modes = {{"off", "off", {}},
                             {"SQLite", (sim.dir() / "ledger.sqlite").string(), {}}};
  if (pg.ok())
    modes.push_back({"PostgreSQL (loopback)", pg.uri(), {}});
  else
    std::printf("PostgreSQL: no server could be started, left out\n");

  // One run of each first: creating the tables is not a run's cost.
  for (Mode& m : modes) {
    test::RunOptions o;
    o.env = {{"QRV_PROG7_LEDGER", m.setting}};
    sim.runDevice(product, o);
  }
  for (int i = 0; i < runs; ++i) {
    for (Mode& m : modes) {
      test::RunOptions o;
      o.env = {{"QRV_PROG7_LEDGER", m.setting}};
      const auto t0 = Clock::now();
      const auto r = sim.runDevice(product, o);
      const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
      // A run can report a lost record in its output, so the text is checked besides the exit
      // code; its time would not stand for a run with a working ledger.
      if (r.exitCode != 0 || r.out.find("could not be recorded") != std::string::npos) {
        std::fprintf(stderr, "bench_ledger: %s run failed (%d)\n%s\n", m.name, r.exitCode,
                     r.out.c_str());
        return 1;
      }
      m.wall.push_back(wall);
    }
  }
  const double off = median(modes[0].wall);
  std::printf("flashProduct with DSK and QR label, %d runs each, median wall time:\n", runs);
  for (const Mode& m : modes) {
    const double w = median(m.wall);
    std::printf("  %-24s %8.1f ms   added %+7.1f ms   ratio %.3f\n", m.name, 1000 * w,
                1000 * (w - off), w / off);
  }

  // A ledger of many records, made in one transaction, then exported.
  const std::string big = (sim.dir() / "big.sqlite").string();
  {
    std::string error;
    // The store lives only in this block, so it is gone before the export runs open the same file.
    auto store = ledger::Store::open(big, error);
    if (!store) {
      std::fprintf(stderr, "bench_ledger: %s\n", error.c_str());
      return 1;
    }
    std::vector<ledger::Record> records(record_count);
    for (std::size_t i = 0; i < record_count; ++i) {
      ledger::Record& r = records[i];
      r.started_utc = ledger::isoUtc(1767225600000LL + static_cast<std::int64_t>(i) * 30000);
      r.duration_ms = 4200;
      r.host = "station-1";
      r.tool_version = "00.00.10.00";
      r.command = "flashProduct";
      r.box_uuid = "00000000c0ffee01";
      r.box_firmware = "app 00.00.13.5d, boot 00.00.01.00, se 00.02.02.04, sdk 04.04.00.00";
      // Room for 16 hex digits and the terminator. The index is added to a fixed base, so each
      // record has its own chip: record 255 gets 50000000000000ff.
      char chip[17];
      std::snprintf(chip, sizeof chip, "%016zx", 0x5000000000000000u + i);
      r.chip_uuid = chip;
      r.family = "EFR32ZG23";
      r.chip = "EFR32ZG23B020F512IM48";
      r.packages = {{"APP", "01.00.00.02", 0x1234abcdu, {}},
                    {"BOOT", "00.00.02.05", 0x2345bcdeu, {}},
                    {"KEY", {}, 0x3456cdefu, {}}};
      r.options = "DSK";
      // The first and last groups carry the index, each kept within 0 to 65535: record 70000 gets
      // 04464 and 00001. The text is 47 characters long, so it fits the buffer.
      char dsk[64];
      std::snprintf(dsk, sizeof dsk, "%05zu-12345-23456-34567-45678-56789-01234-%05zu", i % 65536,
                    (i / 65536) % 65536);
      r.dsk = dsk;
      r.qr_text = "9001" + std::string(86, '1');
      r.qr_image = "/home/line/qr/" + r.chip_uuid + ".png";
      r.qr_verified = true;
      r.exit_name = "NUMBER_OK";
    }
    // The clock starts after the records are built and the store is open, so the figure covers
    // appendAll alone.
    const auto t0 = Clock::now();
    const ledger::StoreResult done = store->appendAll(records);
    if (!done.ok) {
      std::fprintf(stderr, "bench_ledger: %s\n", done.error.c_str());
      return 1;
    }
    std::printf("loading %zu records in one transaction: %.2f s\n", record_count,
                std::chrono::duration<double>(Clock::now() - t0).count());
  }
  // The export is timed twice over, to standard output caught through a pipe and to a file, three
  // runs each, so the median is the middle one.
  for (const bool to_file : {false, true}) {
    std::vector<std::string> args = {"ledger", "--format", "csv"};
    if (to_file) args.insert(args.end(), {"-o", (sim.dir() / "export.csv").string()});
    test::RunOptions o;
    o.env = {{"QRV_PROG7_LEDGER", big}};
    o.timeout = std::chrono::milliseconds(120000);
    std::vector<double> walls;
    std::size_t bytes = 0;
    for (int i = 0; i < 3; ++i) {
      const auto t0 = Clock::now();
      const auto r = sim.run(args, o);
      walls.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
      if (r.exitCode != 0) {
        std::fprintf(stderr, "bench_ledger: ledger failed (%d)\n%s\n", r.exitCode, r.err.c_str());
        return 1;
      }
      // The size is taken where the CSV went, the file or the captured output, and the last run's
      // value is printed.
      bytes = to_file ? fs::file_size(sim.dir() / "export.csv") : r.out.size();
    }
    std::printf("ledger --format csv%s over %zu records: median %.3f s (%zu bytes)\n",
                to_file ? " -o FILE" : " to a pipe", record_count, median(walls), bytes);
  }
  return 0;
}

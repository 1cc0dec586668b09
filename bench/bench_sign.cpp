// Package build time against the irreducible work: LZ4 HC level 12 on the
// same image bytes. Builds a compressible firmware-like image just under the
// 4 MB limit, writes it as Intel HEX, signs it (BIN, AES, LZ4) as fileSign
// does, and times fileInfo's decode of the result.
//
//   bench_sign [repetitions]

#include <lz4frame.h>
#include <lz4hc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "packages/FirmwareImage.h"
#include "packages/QRVProgSign.h"

namespace fs = std::filesystem;
using namespace qrv;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint32_t kBase = 0x08006000;
constexpr std::size_t kImageSize = QRVProgSign::MAX_FW_SIZE - 4096;

// Instruction-like words from a small vocabulary with some literal data
// between them: it compresses to about two thirds, as real firmware does.
Bytes firmwareLikeImage() {
  std::mt19937 gen(42);
  std::vector<std::uint32_t> vocabulary(256);
  for (auto& w : vocabulary) w = gen();
  Bytes img(kImageSize);
  for (std::size_t i = 0; i + 16 <= img.size(); i += 16) {
    const bool literal = gen() % 10 < 3;
    for (std::size_t k = 0; k < 16; k += 4) {
      std::uint32_t w = literal ? gen() : vocabulary[gen() % vocabulary.size()];
      for (int b = 0; b < 4; ++b) img[i + k + b] = static_cast<std::uint8_t>(w >> (8 * b));
    }
  }
  // Application properties so that the image identifies as an application.
  const std::uint8_t magic[16] = {0x13, 0xB7, 0x79, 0xFA, 0xC9, 0x25, 0xDD, 0xB7,
                                  0xAD, 0xF3, 0xCF, 0xE0, 0xF1, 0xB6, 0x14, 0xB8};
  const std::size_t props = 0x200;
  auto put = [&](std::size_t off, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) img[off + k] = static_cast<std::uint8_t>(v >> (8 * k));
  };
  put(52, kBase + props);
  std::copy(std::begin(magic), std::end(magic), img.begin() + props);
  put(props + 28, 128);
  put(props + 32, 0x0007011E);
  return img;
}

double seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

template <class F>
double best(int reps, F fn) {
  double b = 1e9;
  for (int i = 0; i < reps; ++i) {
    auto t0 = Clock::now();
    fn();
    b = std::min(b, seconds(Clock::now() - t0));
  }
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  const int reps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  std::string tmpl = (fs::temp_directory_path() / "qrv_bench_XXXXXX").string();
  if (!mkdtemp(tmpl.data())) return 1;
  const fs::path dir = tmpl;

  const Bytes image = firmwareLikeImage();
  const std::string hex_path = (dir / "fw.hex").string();
  const std::string profile_path = (dir / "profile.json").string();
  const std::string out_path = (dir / "fw.pkqrv").string();
  {
    std::ofstream(hex_path, std::ios::binary) << writeIntelHex(kBase, image);
    std::ofstream(profile_path) << "{\"key\": \"" << std::string(64, 'A') << "\", \"iv\": \""
                                << std::string(32, '5') << "\"}";
  }

  // The irreducible work: one LZ4 HC 12 frame of the image.
  std::size_t lz4_size = 0;
  const double t_lz4 = best(reps, [&] {
    LZ4F_preferences_t prefs{};
    prefs.frameInfo.blockSizeID = LZ4F_max4MB;
    prefs.frameInfo.blockMode = LZ4F_blockIndependent;
    prefs.frameInfo.contentSize = image.size();
    prefs.compressionLevel = LZ4HC_CLEVEL_MAX;
    Bytes frame(LZ4F_compressFrameBound(image.size(), &prefs));
    lz4_size = LZ4F_compressFrame(frame.data(), frame.size(), image.data(), image.size(), &prefs);
  });

  // fileSign's work: read and parse the HEX file, identify, compress, check,
  // encrypt, lay out and write the package.
  Bytes package;
  const double t_sign = best(reps, [&] {
    BuildResult r = QRVProgSign::sign(hex_path, {"BIN", "AES", "LZ4"}, profile_path,
                                      "EFR32ZG23B020F512IM48", std::nullopt, 0);
    if (!r.ok()) {
      std::fprintf(stderr, "sign failed: %s\n", r.error_str.c_str());
      std::exit(1);
    }
    std::ofstream(out_path, std::ios::binary)
        .write(reinterpret_cast<const char*>(r.value.data()),
               static_cast<std::streamsize>(r.value.size()));
    package = std::move(r.value);
  });

  // fileInfo's work: read and decode the package (no key, no decompression).
  const double t_info = best(reps * 10, [&] {
    std::ifstream in(out_path, std::ios::binary);
    Bytes data(static_cast<std::size_t>(fs::file_size(out_path)));
    in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()));
    if (!QRVProgSign::decoder(data).ok()) std::exit(1);
  });

  std::printf("image              %zu bytes (HEX file %ju bytes)\n", image.size(),
              static_cast<std::uintmax_t>(fs::file_size(hex_path)));
  std::printf("lz4 HC 12 frame    %zu bytes   %.3f s\n", lz4_size, t_lz4);
  std::printf("fileSign           %zu bytes   %.3f s\n", package.size(), t_sign);
  std::printf("ratio sign/lz4     %.2f\n", t_sign / t_lz4);
  std::printf("fileInfo decode    %.2f ms\n", t_info * 1000);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}

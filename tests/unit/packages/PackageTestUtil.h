#pragma once
// Fixtures shared by the package tests: file helpers (beside the shared
// TempDir), a shell runner for the oracle tools, and a small Silicon Labs-like
// image.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "packages/PackageBytes.h"
#include "support/TempDir.h"

namespace qrv::test {

namespace fs = std::filesystem;

inline void writeFile(const std::string& path, ByteView data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}
inline void writeFile(const std::string& path, const std::string& text) {
  writeFile(path, view(text));
}
inline Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
inline std::string readText(const std::string& path) {
  Bytes b = readFile(path);
  return std::string(b.begin(), b.end());
}

// Runs a shell command; returns its exit status and standard output.
struct ShellResult {
  int status = -1;
  std::string out;
};
inline ShellResult shell(const std::string& cmd) {
  ShellResult r;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  r.status = pclose(p);
  return r;
}
inline std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

inline Bytes randomBytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<std::uint8_t>(gen());
  return b;
}

inline void putLe32(Bytes& b, std::size_t off, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[off + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Silicon Labs application properties magic.
inline constexpr std::uint8_t kAppPropsMagic[16] = {0x13, 0xB7, 0x79, 0xFA, 0xC9, 0x25, 0xDD, 0xB7,
                                                    0xAD, 0xF3, 0xCF, 0xE0, 0xF1, 0xB6, 0x14, 0xB8};

// An application image of `size` bytes based at `base`: the word at offset 52
// points at an application properties block at `props` with the given
// application type, version and a product identifier 0xA0.. 0xAF. The rest is
// a compressible pattern.
inline Bytes appImage(std::size_t size, std::uint32_t base, std::uint32_t app_type = 128,
                      std::uint32_t version = 0x01020304, std::size_t props = 0x100) {
  Bytes img(size);
  for (std::size_t i = 0; i < size; ++i) img[i] = static_cast<std::uint8_t>((i / 7) * 13 + i % 5);
  putLe32(img, 52, base + static_cast<std::uint32_t>(props));
  std::copy(std::begin(kAppPropsMagic), std::end(kAppPropsMagic), img.begin() + props);
  putLe32(img, props + 28, app_type);
  putLe32(img, props + 32, version);
  for (std::size_t i = 0; i < 16; ++i) img.at(props + 40 + i) = static_cast<std::uint8_t>(0xA0 + i);
  return img;
}

}  // namespace qrv::test

#pragma once
// For fuzz targets whose readers take paths: one private scratch folder per
// process, and the input written into a file there.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

namespace qrv::fuzz {

inline const std::string& scratchFolder() {
  static const std::string dir = [] {
    std::string tmpl = "/tmp/qrv_fuzz_XXXXXX";
    if (!mkdtemp(tmpl.data())) std::abort();
    return tmpl;
  }();
  return dir;
}

inline void putFile(const std::string& path, const std::uint8_t* p, std::size_t n) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(p), static_cast<std::streamsize>(n));
}

}  // namespace qrv::fuzz

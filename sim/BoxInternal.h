#pragma once
// Helpers shared by the Box*.cpp files: a reader of request arguments.

#include <cstdint>

#include "packages/PackageBytes.h"

namespace qrv::sim {

// Reads little-endian arguments in order. Reading past the end marks the
// reader bad instead of failing at once, so a handler reads everything and
// checks `exact()` (or `ok()`) once.
class ArgReader {
 public:
  explicit ArgReader(ByteView data) : d_(data) {}

  std::uint8_t u8() { return static_cast<std::uint8_t>(take(1)); }
  std::uint32_t u32() { return static_cast<std::uint32_t>(take(4)); }
  std::uint64_t u64() { return take(8); }
  std::uint32_t u32be() {
    const auto le = take(4);
    return static_cast<std::uint32_t>(((le & 0xFF) << 24) | ((le & 0xFF00) << 8) |
                                      ((le >> 8) & 0xFF00) | ((le >> 24) & 0xFF));
  }
  ByteView bytes(std::size_t n) {
    if (pos_ + n > d_.size()) {
      bad_ = true;
      pos_ = d_.size();
      return {};
    }
    auto v = d_.subspan(pos_, n);
    pos_ += n;
    return v;
  }
  ByteView rest() {
    auto v = d_.subspan(pos_);
    pos_ = d_.size();
    return v;
  }
  std::size_t remaining() const { return d_.size() - pos_; }
  bool ok() const { return !bad_; }
  // Everything read and nothing left over.
  bool exact() const { return !bad_ && pos_ == d_.size(); }

 private:
  std::uint64_t take(std::size_t n) {
    if (pos_ + n > d_.size()) {
      bad_ = true;
      pos_ = d_.size();
      return 0;
    }
    const auto v = readLe(d_, pos_, n);
    pos_ += n;
    return v;
  }
  ByteView d_;
  std::size_t pos_ = 0;
  bool bad_ = false;
};

}  // namespace qrv::sim

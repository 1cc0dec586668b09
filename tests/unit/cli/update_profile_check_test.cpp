// The update's first checks on a profile that is not signed: it must read as
// JSON (39), then its signature must hold (41), and until then no tree may be
// built from its bytes: an unsigned profile, also in the silent check before
// every device command, costs a few times its download, not the tens of times
// a JSON tree of it takes.
//
// The heap is measured by counting what operator new hands out in this test
// program while a check runs (malloc_usable_size of each block).

#include <gtest/gtest.h>
#include <malloc.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <new>
#include <sstream>
#include <string>

#include "cli/App.h"
#include "cli/parse/Args.h"
#include "cli/procedures/UpdateProcedure.h"
#include "console/Output.h"
#include "console/QRVProgMessage.h"
#include "support/TempDir.h"

namespace {

std::atomic<bool> g_counting{false};
std::atomic<long long> g_live{0};
std::atomic<long long> g_peak{0};

void* countedNew(std::size_t n) {
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  if (g_counting.load(std::memory_order_relaxed)) {
    const long long live = g_live += static_cast<long long>(malloc_usable_size(p));
    long long peak = g_peak.load();
    while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
    }
  }
  return p;
}

void countedDelete(void* p) noexcept {
  if (p && g_counting.load(std::memory_order_relaxed))
    g_live -= static_cast<long long>(malloc_usable_size(p));
  std::free(p);
}

}  // namespace

void* operator new(std::size_t n) {
  return countedNew(n);
}
void* operator new[](std::size_t n) {
  return countedNew(n);
}
void operator delete(void* p) noexcept {
  countedDelete(p);
}
void operator delete[](void* p) noexcept {
  countedDelete(p);
}
void operator delete(void* p, std::size_t) noexcept {
  countedDelete(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  countedDelete(p);
}
// The non-throwing forms too: the library's temporary buffers (stable_sort)
// take them, and every form must pair with the delete above.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return countedNew(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return countedNew(n);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  countedDelete(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  countedDelete(p);
}

namespace qrv::cli {
namespace {

// The most the heap grew while `f` ran.
template <class F>
long long heapPeak(F&& f) {
  g_live = 0;
  g_peak = 0;
  g_counting = true;
  f();
  g_counting = false;
  return g_peak;
}

// A P-521 public key file for QRV_PROG7_UPDATE_KEY, made for the run.
std::string writeUpdateKey(const test::TempDir& dir) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pair(EVP_EC_gen("P-521"), &EVP_PKEY_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  if (!pair || !bio || PEM_write_bio_PUBKEY(bio.get(), pair.get()) != 1) return {};
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio.get(), &data);
  const std::string path = dir.file("update_key.pub.pem");
  std::ofstream(path) << std::string(data, static_cast<std::size_t>(n));
  return path;
}

class UpdateProfileCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string key = writeUpdateKey(dir_);
    ASSERT_FALSE(key.empty());
    setenv("QRV_PROG7_UPDATE_KEY", key.c_str(), 1);
    out().setStream(console_);
    // A signature of the right form that no key made.
    std::ofstream(profile() + ".signature") << std::string(2 * 132, 'a');
  }
  void TearDown() override {
    unsetenv("QRV_PROG7_UPDATE_KEY");
    out().setStream(std::cout);
  }

  std::string profile() const { return dir_.file("profile.json"); }

  // Runs the update on the local profile; its exit code and the heap's peak.
  std::pair<int, long long> check(const std::string& text) {
    std::ofstream(profile(), std::ios::binary) << text;
    ParsedArgs args;
    args.command = "update";
    int code = -1;
    const long long peak = heapPeak([&] {
      try {
        _func_argparse_update(args, false, profile());
      } catch (const Exit& e) {
        code = e.code;
      }
    });
    return {code, peak};
  }

  test::TempDir dir_{"qrv_profile_check"};
  std::ostringstream console_;
};

TEST_F(UpdateProfileCheck, UnsignedProfileIsRefusedWithoutBuildingIt) {
  constexpr std::size_t kSize = 4u * 1024 * 1024;
  // Millions of members, and millions of levels: as JSON trees both cost
  // tens of times their bytes.
  std::string wide = "{\"se\":[";
  while (wide.size() < kSize) wide += "{},";
  wide += "{}]}";
  const std::string deep = std::string(kSize / 2, '[') + std::string(kSize / 2, ']');
  struct Case {
    const char* what;
    std::string text;
    int code;
  };
  const Case cases[] = {
      {"wide", wide, QRVProgMessage::NUMBER_ERROR_INVALID_SIGNATURE},
      {"deep", deep, QRVProgMessage::NUMBER_ERROR_INVALID_SIGNATURE},
      // Not JSON is found first, before the signature is fetched.
      {"not json", wide.substr(0, wide.size() - 1), QRVProgMessage::NUMBER_ERROR_INVALID_FILE},
  };
  for (const Case& c : cases) {
    const auto [code, peak] = check(c.text);
    EXPECT_EQ(code, c.code) << c.what;
    // The download, and the parser's copy of the text it is reading (and
    // of its error message); a tree would be 30 to 40 times the size.
    EXPECT_LT(peak, static_cast<long long>(8 * c.text.size())) << c.what;
  }
}

}  // namespace
}  // namespace qrv::cli

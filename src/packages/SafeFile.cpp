/*
 * Reads whole files under a size limit and replaces files atomically. The public readers all go
 * through readRegular, which checks type and size on the open descriptor, takes a lock if asked,
 * and only then reads. The writer fills a temporary file in the target's folder, syncs and closes
 * it, and renames it over the target, in that order. Fd owns the descriptors in both paths, so an
 * early return closes them.
 */
#include "packages/SafeFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <random>
#include <thread>

namespace qrv {

namespace fs = std::filesystem;

namespace {

// Sole owner of one descriptor; -1 means it holds none. Copying is disabled because two owners
// would close the same number twice.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // Closes and reports whether the close itself succeeded (a deferred write
  // error on some file systems shows only here).
  bool close() {
    // The member is cleared before the close, so the destructor cannot close the number again even
    // when this close reports an error.
    const int fd = fd_;
    fd_ = -1;
    return fd < 0 || ::close(fd) == 0;
  }

 private:
  int fd_;
};

// Continues after short writes until all bytes are out. On failure errno is left set for the
// caller; empty data succeeds without a write.
bool writeAll(int fd, ByteView data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that returns 0 sets no errno, so one is supplied for the caller to report.
      if (n == 0) errno = EIO;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::string randomSuffix() {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device rd;
  std::string s;
  // sizeof counts the terminating NUL, hence the minus 1: the index runs from 0 to 35.
  for (int i = 0; i < 10; ++i) s.push_back(kChars[rd() % (sizeof kChars - 1)]);
  return s;
}

}  // namespace

namespace {

// How often a held lock is tried again.
constexpr std::chrono::milliseconds kLockRetry{20};

// Polls instead of blocking, and tries at least once even with a wait of 0. With a wait of 50 ms
// on a held lock the tries fall at about 0, 20, 40 and 60 ms, so the last one may come slightly
// after the deadline.
bool lockWithin(int fd, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kLockRetry);
  }
}

ReadFileResult readRegular(const std::string& path, std::size_t max_size,
                           std::optional<std::chrono::milliseconds> lock_wait) {
  ReadFileResult r;
  // O_NONBLOCK: opening a FIFO with no writer must not wait.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) {
    r.error =
        errno == ENOENT || errno == ENOTDIR ? ReadFileError::Missing : ReadFileError::Unreadable;
    return r;
  }
  struct stat st {};
  // Asking the descriptor rather than the path ensures that the file checked is the file read,
  // even if the name is replaced meanwhile.
  if (::fstat(fd.get(), &st) != 0) {
    r.error = ReadFileError::Unreadable;
    return r;
  }
  if (!S_ISREG(st.st_mode)) {
    r.error = ReadFileError::NotRegular;
    return r;
  }
  if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > max_size) {
    r.error = ReadFileError::TooLarge;
    return r;
  }
  // The lock goes with the descriptor when it is closed.
  if (lock_wait && !lockWithin(fd.get(), *lock_wait)) {
    r.error = ReadFileError::Locked;
    return r;
  }
  r.data.resize(static_cast<std::size_t>(st.st_size));
  std::size_t done = 0;
  for (;;) {
    // An empty file gets here at once, and the probe confirms its end. Growth is reported as
    // TooLarge even if the new size would still be within max_size.
    if (done == r.data.size()) {
      // One byte more than announced means the file grows under us.
      std::uint8_t probe;
      ssize_t n;
      do n = ::read(fd.get(), &probe, 1);
      while (n < 0 && errno == EINTR);
      if (n == 0) break;
      r.error = n < 0 ? ReadFileError::Unreadable : ReadFileError::TooLarge;
      r.data.clear();
      return r;
    }
    const ssize_t n = ::read(fd.get(), r.data.data() + done, r.data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      r.error = ReadFileError::Unreadable;
      r.data.clear();
      return r;
    }
    if (n == 0) {  // shrank while read
      r.data.resize(done);
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  return r;
}

}  // namespace

ReadFileResult readRegularFile(const std::string& path, std::size_t max_size) {
  return readRegular(path, max_size, std::nullopt);
}

ReadFileResult readRegularFileLocked(const std::string& path, std::size_t max_size,
                                     std::chrono::milliseconds lock_wait) {
  return readRegular(path, max_size, lock_wait);
}

std::optional<Bytes> readBoundedFile(const std::string& path, std::size_t max_size) {
  ReadFileResult r = readRegularFile(path, max_size);
  if (!r.ok()) return std::nullopt;
  return std::move(r.data);
}

// stat follows symbolic links, so a link and its target count as the same file. If either path is
// missing the answer is false, which lets a new output pass the input check.
bool sameFile(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

WriteFileResult writeFileAtomic(const std::string& path, ByteView data, mode_t mode,
                                const std::vector<std::string>& inputs) {
  WriteFileResult r;
  // Takes errno as it stands at the call, so nothing that could change it may run between the
  // failing step and this.
  auto failed = [&](WriteFileError e) {
    r.error = e;
    r.sys_errno = errno;
    return r;
  };
  for (const auto& input : inputs) {
    if (!input.empty() && sameFile(path, input)) {
      errno = EEXIST;
      return failed(WriteFileError::SameAsInput);
    }
  }
  const fs::path target(path);
  // A bare name such as "a.json" gets the folder ".", and its temporary file is "./.a.json.tmp-"
  // plus ten random characters. Staying in one folder keeps the rename within one file system.
  const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  const std::string base = target.filename().string();
  // A path that ends in a slash has no file name to replace.
  if (base.empty()) {
    errno = EISDIR;
    return failed(WriteFileError::Create);
  }

  std::string tmp;
  Fd fd;
  for (int attempt = 0; attempt < 16 && fd.get() < 0; ++attempt) {
    tmp = (dir / ("." + base + ".tmp-" + randomSuffix())).string();
    fd.reset(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    // Only a name collision is worth another random suffix; other errors would come back each
    // time.
    if (fd.get() < 0 && errno != EEXIST) return failed(WriteFileError::Create);
  }
  if (fd.get() < 0) return failed(WriteFileError::Create);

  // The data is synced before the rename, so that after a crash the name does not point to
  // contents that never reached the disk.
  const bool written = writeAll(fd.get(), data) && ::fsync(fd.get()) == 0;
  const int write_errno = errno;
  // close stands first so that it runs even after a failed write. If only the close failed, errno
  // is its own and must be read before unlink can change it; otherwise the saved write_errno is
  // reported.
  if (!fd.close() || !written) {
    if (written) r.sys_errno = errno;
    ::unlink(tmp.c_str());
    r.error = WriteFileError::Write;
    if (!written) r.sys_errno = write_errno;
    return r;
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int e = errno;
    ::unlink(tmp.c_str());
    errno = e;
    return failed(WriteFileError::Rename);
  }
  // The rename itself reaches the disk with the folder's entry.
  Fd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // The new file is already in place here, so a folder that cannot be opened or synced does not
  // turn the result into a failure.
  if (dfd.get() >= 0) ::fsync(dfd.get());
  return r;
}

}  // namespace qrv

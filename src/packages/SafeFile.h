#pragma once
// Reading and writing the files the tool is handed or produces, in the only
// safe forms: inputs are regular files of a bounded size, checked before a
// byte is read; outputs are written to a fresh temporary file beside the
// target and renamed over it only once complete, so a failure never leaves a
// cut-short file nor destroys the one that was there, and a symbolic link or
// FIFO planted at the temporary name is never followed.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "packages/PackageBytes.h"

namespace qrv {

// Size caps of the inputs, taken from what each format can hold.
// A package holds at most a 4 MB image plus its headers and sections.
inline constexpr std::size_t MAX_PACKAGE_FILE_SIZE = 8u * 1024 * 1024;
// HEX / S-record text: a 16 MB image costs at most about 3 text bytes per
// data byte in either format at the record sizes tools use.
inline constexpr std::size_t MAX_IMAGE_TEXT_FILE_SIZE = 64u * 1024 * 1024;
// Raw images (.bin, .seu).
inline constexpr std::size_t MAX_BINARY_FILE_SIZE = 16u * 1024 * 1024;
// Key files, token files and key profiles are a few lines of text.
inline constexpr std::size_t MAX_KEY_FILE_SIZE = 64u * 1024;
// The options file holds a handful of plain values.
inline constexpr std::size_t MAX_OPTIONS_FILE_SIZE = 16u * 1024;
// A device profile holds seven numbers and a flag.
inline constexpr std::size_t MAX_DEVICE_PROFILE_FILE_SIZE = 4u * 1024;

// Why a bounded read failed.
enum class ReadFileError { None, Missing, NotRegular, TooLarge, Unreadable, Locked };

struct ReadFileResult {
  ReadFileError error = ReadFileError::None;
  Bytes data;
  bool ok() const { return error == ReadFileError::None; }
};

// The whole content of a regular file of at most max_size bytes. A FIFO, a
// device or a directory is refused without blocking; the size is checked on
// the opened file before reading, and a file that grows while it is read is
// refused too.
ReadFileResult readRegularFile(const std::string& path, std::size_t max_size);
// The same, read under an exclusive lock (flock) on the opened file, waiting
// at most lock_wait for another holder to let go (Locked after that).
ReadFileResult readRegularFileLocked(const std::string& path, std::size_t max_size,
                                     std::chrono::milliseconds lock_wait);
// The same as a value: nothing on any failure.
std::optional<Bytes> readBoundedFile(const std::string& path, std::size_t max_size);

// File modes of new outputs (the process umask still applies).
inline constexpr mode_t FILE_MODE_PUBLIC = 0666;
inline constexpr mode_t FILE_MODE_SECRET = 0600;

enum class WriteFileError { None, SameAsInput, Create, Write, Rename };

struct WriteFileResult {
  WriteFileError error = WriteFileError::None;
  int sys_errno = 0;
  bool ok() const { return error == WriteFileError::None; }
};

// Replaces (or creates) the file at path with data: a temporary file in the
// same folder (O_CREAT | O_EXCL | O_NOFOLLOW, created with mode), full write,
// fsync, rename over the name, fsync of the folder. On any failure the old
// file stays as it was and the temporary file is removed. A symbolic link at
// path is replaced by the new file, never written through. Refused
// (SameAsInput) when path names one of the inputs (same device and inode).
WriteFileResult writeFileAtomic(const std::string& path, ByteView data,
                                mode_t mode = FILE_MODE_PUBLIC,
                                const std::vector<std::string>& inputs = {});

// True when both paths exist and name the same file (device and inode).
bool sameFile(const std::string& a, const std::string& b);

}  // namespace qrv

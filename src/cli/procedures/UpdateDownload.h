#pragma once
// Loading the update profile, its signature and the firmware files: from an
// http(s) location with libcurl, or from a local path. Everything stays in
// memory, bounded by UPDATE_DOWNLOAD_MAX_SIZE; nothing is written to disk.

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "packages/PackageBytes.h"
#include "packages/UpdateProfile.h"

namespace qrv::cli {

// No bytes may arrive for this long while connecting or during a transfer.
inline constexpr long UPDATE_DOWNLOAD_TIMEOUT_MS = 3000;
// The whole of one request for the profile or its signature (a few KiB): ten
// times the no-data time, so that a server that sends a byte now and then
// cannot hold the run, nor the silent check in front of every command.
inline constexpr long UPDATE_TEXT_MAX_TIME_MS = 30000;
// Slowest average rate a firmware image must keep once that time has passed:
// an image of N bytes ends within 30 s + N / (32 KiB/s), about 17.5 minutes
// at the size bound, while any working link is many times faster.
inline constexpr std::size_t UPDATE_IMAGE_MIN_RATE = 32 * 1024;
// Redirects followed before a download counts as failed.
inline constexpr long UPDATE_DOWNLOAD_MAX_REDIRECTS = 5;

// True for an http:// or https:// location (scheme in any case); anything
// else is a local path.
bool isUrlLocation(std::string_view location);

// The location of `segments` in the folder of the profile at
// `profile_location`: percent-encoded and joined with "/" for a URL, joined
// with the platform's separator for a local path. None when a segment could
// leave that folder (see isSafeUpdateSegment).
std::optional<std::string> updateChildLocation(const std::string& profile_location,
                                               std::initializer_list<std::string_view> segments);

// The time bounds of one request.
struct DownloadBounds {
  long stall_ms = UPDATE_DOWNLOAD_TIMEOUT_MS;  // no data for this long ends it (whole seconds)
  long base_ms = UPDATE_TEXT_MAX_TIME_MS;      // the whole time when min_rate is 0
  // Bytes per second: the request may take base_ms plus the time its bytes
  // take at this rate, and ends as soon as it falls behind that pace.
  std::size_t min_rate = 0;
};
inline constexpr DownloadBounds UPDATE_PROFILE_BOUNDS{};
inline constexpr DownloadBounds UPDATE_IMAGE_BOUNDS{UPDATE_DOWNLOAD_TIMEOUT_MS,
                                                    UPDATE_TEXT_MAX_TIME_MS, UPDATE_IMAGE_MIN_RATE};

// The longest a request of `size` bytes may take under `bounds`.
long downloadTimeLimitMs(const DownloadBounds& bounds, std::size_t size);

enum class FetchStatus {
  Ok,
  ConnectFailed,  // no connection, time-out (also a bound of DownloadBounds), TLS or certificate
                  // failure
  HttpStatus,     // a reply other than 200
  TooLarge,       // more than the bound
  ReadFailed,     // a local file that cannot be read
};

struct FetchResult {
  FetchStatus status = FetchStatus::ConnectFailed;
  Bytes bytes;
  long http_code = 0;
};

// Fetches a URL with GET (certificate and host name always verified,
// redirects limited, https never redirected to http, within `bounds`) or
// reads a local file.
FetchResult fetchLocation(const std::string& location,
                          std::size_t max_size = UPDATE_DOWNLOAD_MAX_SIZE,
                          const DownloadBounds& bounds = UPDATE_PROFILE_BOUNDS);

// fetchLocation that ends the run on failure: 37 without a connection or
// past a bound, 38 for another HTTP status or an oversized download, 40 for
// an unreadable file.
Bytes func_argparse_update_load_file(const std::string& location, const DownloadBounds& bounds);

}  // namespace qrv::cli

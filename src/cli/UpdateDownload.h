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
// A whole transfer, however steadily a server trickles.
inline constexpr long UPDATE_DOWNLOAD_MAX_TIME_MS = 5 * 60 * 1000;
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

enum class FetchStatus {
  Ok,
  ConnectFailed,  // no connection, time-out, TLS or certificate failure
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
// redirects limited, https never redirected to http) or reads a local file.
FetchResult fetchLocation(const std::string& location,
                          std::size_t max_size = UPDATE_DOWNLOAD_MAX_SIZE);

// fetchLocation that ends the run on failure: 37 without a connection, 38 for
// another HTTP status or an oversized download, 40 for an unreadable file.
Bytes func_argparse_update_load_file(const std::string& location);

}  // namespace qrv::cli

/*
 * Loads a file into memory from a URL or a local path under a size bound, and works out where
 * files next to a profile are located. func_argparse_update_load_file calls fetchLocation, which
 * picks libcurl or the file reader, and turns a failed status into a message and exit code. During
 * a transfer libcurl calls collect with data and keepPace with progress, and either can end it.
 * Both work on objects on fetchUrl's stack, which is sound because curl_easy_perform returns only
 * when the transfer is over.
 */
#include "cli/procedures/UpdateDownload.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>

#include "base/Text.h"
#include "cli/App.h"
#include "cli/Constants.h"
#include "console/Format.h"
#include "console/QRVProgMessage.h"
#include "packages/SafeFile.h"

namespace qrv::cli {

using L = QRVProgMessageLanguage;
using M = QRVProgMessage;

namespace {

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
  // Only the text is lowered, so the prefix has to be passed in lower case or it cannot match.
  return s.size() >= prefix.size() && lower(std::string(s.substr(0, prefix.size()))) == prefix;
}

bool isHttps(std::string_view location) {
  return startsWithNoCase(location, "https://");
}

// Unreserved characters stay, everything else becomes %XX.
std::string percentEncoded(std::string_view segment) {
  static const char* const digits = "0123456789ABCDEF";
  std::string out;
  for (const char c : segment) {
    // The cast matters where char is signed: a negative value is not valid for isalnum and would
    // index outside digits. Byte 0xE9 becomes %E9 and a space becomes %20.
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(digits[u >> 4]);
      out.push_back(digits[u & 0x0F]);
    }
  }
  return out;
}

// The URL without its last path element (and without query and fragment).
std::string urlFolder(const std::string& url) {
  const std::string base = url.substr(0, url.find_first_of("?#"));
  const std::size_t scheme_end = base.find("://");
  const std::size_t path_start =
      scheme_end == std::string::npos ? 0 : base.find('/', scheme_end + 3);
  if (path_start == std::string::npos) return base;
  return base.substr(0, base.rfind('/'));
}

void initCurlOnce() {
  static std::once_flag once;
  // call_once keeps the global set-up to one run per process, even when several threads fetch at
  // once.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Sink {
  Bytes* out;
  std::size_t max;
  bool too_large = false;
};

std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const std::size_t n = size * count;
  // The subtraction cannot wrap, because out starts empty and is not allowed past max. With max 10
  // and 8 bytes held, 2 more are taken and 3 end the transfer.
  if (n > sink->max - sink->out->size()) {
    sink->too_large = true;
    return 0;  // ends the transfer
  }
  sink->out->insert(sink->out->end(), data, data + n);
  return n;
}

// Ends a transfer that falls behind its pace: past the base time it must have
// received what the minimum rate would have brought.
struct Pace {
  DownloadBounds bounds;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};

int keepPace(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
  const auto* pace = static_cast<const Pace*>(user);
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - pace->start)
                           .count();
  const auto bytes = static_cast<std::size_t>(std::max<curl_off_t>(received, 0));
  // A nonzero result makes libcurl abort the transfer, which fetchUrl then reports as
  // ConnectFailed.
  return elapsed > downloadTimeLimitMs(pace->bounds, bytes) ? 1 : 0;
}

FetchResult fetchUrl(const std::string& url, std::size_t max_size, const DownloadBounds& bounds) {
  initCurlOnce();
  FetchResult r;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  // The status is still its default, ConnectFailed, when no handle can be made.
  if (!curl) return r;
  Sink sink{&r.bytes, max_size};
  Pace pace{bounds};
  const std::string agent = std::string("qrv_prog7/") + MY_VERSION;
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // A signed profile fetched over TLS is never followed down to plain HTTP.
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, isHttps(url) ? "https" : "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, UPDATE_DOWNLOAD_MAX_REDIRECTS);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, bounds.stall_ms);
  // A transfer that stalls for the no-data time ends; one that merely
  // trickles ends when it falls behind its pace, and at the latest when the
  // largest download allowed would have to end.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  // The option counts whole seconds, so the time is rounded up: 3000 ms gives 3 and 3001 ms gives
  // 4. The lower limit of 1 is needed because 0 turns the stall check off.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, std::max(1L, (bounds.stall_ms + 999) / 1000));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, downloadTimeLimitMs(bounds, max_size));
  // libcurl does not call the progress function while NOPROGRESS is at its default of 1, so
  // without this line keepPace would not run.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &keepPace);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &pace);
  // This stops a reply whose announced length is too large; collect catches one that announces no
  // length.
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_size));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);

  const CURLcode code = curl_easy_perform(c);
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.http_code);
  // The size test must come first: when collect stops the transfer, code is an error as well, and
  // the overrun would otherwise be reported as ConnectFailed.
  if (sink.too_large || code == CURLE_FILESIZE_EXCEEDED) {
    r.status = FetchStatus::TooLarge;
  } else if (code != CURLE_OK) {
    r.status = FetchStatus::ConnectFailed;
  } else if (r.http_code != 200) {
    r.status = FetchStatus::HttpStatus;
  } else {
    r.status = FetchStatus::Ok;
    return r;
  }
  // Part of a body or an error page may have arrived, so it is dropped and a failed result carries
  // no bytes.
  r.bytes.clear();
  return r;
}

}  // namespace

long downloadTimeLimitMs(const DownloadBounds& bounds, std::size_t size) {
  if (bounds.min_rate == 0) return bounds.base_ms;
  // Bytes times 1000 over bytes per second gives milliseconds: 1 MiB at 32 KiB/s adds 32000, so a
  // base of 30000 becomes 62000.
  const std::uint64_t extra = std::uint64_t{size} * 1000 / bounds.min_rate;
  // The sum is capped at the largest long, which has only 32 bits on some platforms. base_ms must
  // not be negative, or this subtraction would overflow.
  const auto room = static_cast<std::uint64_t>(std::numeric_limits<long>::max() - bounds.base_ms);
  return bounds.base_ms + static_cast<long>(std::min(extra, room));
}

bool isUrlLocation(std::string_view location) {
  return startsWithNoCase(location, "http://") || startsWithNoCase(location, "https://");
}

std::optional<std::string> updateChildLocation(const std::string& profile_location,
                                               std::initializer_list<std::string_view> segments) {
  // Every segment is checked before joining, since appending an absolute path with /= would
  // replace the folder instead of extending it.
  for (std::string_view s : segments)
    if (!isSafeUpdateSegment(s)) return std::nullopt;
  if (isUrlLocation(profile_location)) {
    std::string url = urlFolder(profile_location);
    // A slash inside a segment would be encoded as %2F, so each segment stays one path element.
    for (std::string_view s : segments) url += "/" + percentEncoded(s);
    return url;
  }
  std::filesystem::path path = std::filesystem::path(profile_location).parent_path();
  for (std::string_view s : segments) path /= std::filesystem::path(std::string(s));
  return path.string();
}

FetchResult fetchLocation(const std::string& location, std::size_t max_size,
                          const DownloadBounds& bounds) {
  if (isUrlLocation(location)) return fetchUrl(location, max_size, bounds);
  FetchResult r;
  ReadFileResult file = readRegularFile(location, max_size);
  // Whatever made the local read fail becomes ReadFailed; TooLarge is set only for a URL.
  if (!file.ok()) {
    r.status = FetchStatus::ReadFailed;
    return r;
  }
  r.status = FetchStatus::Ok;
  r.bytes = std::move(file.data);
  return r;
}

Bytes func_argparse_update_load_file(const std::string& location, const DownloadBounds& bounds) {
  FetchResult r = fetchLocation(location, UPDATE_DOWNLOAD_MAX_SIZE, bounds);
  switch (r.status) {
    case FetchStatus::Ok:
      // The explicit move avoids a copy, because returning a member of a local object does not
      // move it by itself.
      return std::move(r.bytes);
    case FetchStatus::ConnectFailed:
      failError(L::ARGS_CMD_UPDATE_INTENET_CONNECT_NOT, M::NUMBER_ERROR_INTERNET_CONNECT);
    case FetchStatus::HttpStatus:
    case FetchStatus::TooLarge:
      failError(strprintf(L::ARGS_CMD_UPDATE_INTERNET_FILE_LOAD, location.c_str()),
                M::NUMBER_ERROR_INTERNET_FILE_LOAD);
    case FetchStatus::ReadFailed:
      break;
  }
  failError(strprintf(L::STRING_ERROR_FILE_FAILED_OPEN, location.c_str()),
            M::NUMBER_ERROR_FILE_LOAD);
}

}  // namespace qrv::cli

#pragma once
// Writes ZIP archives for tests, including hostile ones (names that climb out,
// absolute names, link entries, entries that inflate to a lot), with libzip.
// Header-only.

#include <sys/stat.h>
#include <zip.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qrv::test {

struct ZipEntry {
  std::string name;  // ending in '/' makes a folder entry
  std::string content;
  // Unix file mode stored in the entry's attributes (S_IFLNK | 0777 makes a link).
  std::optional<std::uint32_t> unix_mode;
};

// True when the archive was written.
inline bool writeZip(const std::string& path, const std::vector<ZipEntry>& entries) {
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!za) return false;
  for (const ZipEntry& e : entries) {
    zip_int64_t idx = -1;
    if (!e.name.empty() && e.name.back() == '/') {
      idx = zip_dir_add(za, e.name.c_str(), ZIP_FL_ENC_RAW);
    } else {
      // libzip copies nothing until zip_close; the entries outlive the call.
      zip_source_t* src = zip_source_buffer(za, e.content.data(), e.content.size(), 0);
      if (!src) break;
      idx = zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_RAW | ZIP_FL_OVERWRITE);
      if (idx < 0) zip_source_free(src);
    }
    if (idx < 0) {
      zip_discard(za);
      return false;
    }
    if (e.unix_mode && zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(idx), 0,
                                                        ZIP_OPSYS_UNIX, *e.unix_mode << 16) != 0) {
      zip_discard(za);
      return false;
    }
  }
  return zip_close(za) == 0;
}

}  // namespace qrv::test

#pragma once
// The files of the bridge's own page (the page, its script and style, and
// the terminal library), built into the executable so that the page needs
// nothing from the network.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qrv::web {

struct Asset {
  std::string_view path;  // "/", "/app.js", ...
  const char* content_type;
  std::string_view body;
  // The body names the page's other files with TOKEN_QUERY_MARK after each
  // address, for the token to go on with them.
  bool templated = false;
};

// Stands where a templated file's addresses take the client's token query.
inline constexpr std::string_view TOKEN_QUERY_MARK = "{{TOKEN_QUERY}}";

// The file served at `path` (the request target without its query).
std::optional<Asset> findAsset(std::string_view path);

// The asset's text, with each TOKEN_QUERY_MARK replaced by `query` ("" or
// "?token=...") in a templated one.
std::string withTokenQuery(const Asset& asset, const std::string& query);

}  // namespace qrv::web

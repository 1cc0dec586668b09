/*
 * Finds a built-in page file by request path and puts the client's token query into templated
 * ones.
 */
#include "programmer/WebPage.h"

namespace qrv::web {

// The table is generated from the page's files at build time.
extern const Asset kAssets[];
extern const std::size_t kAssetCount;

std::optional<Asset> findAsset(std::string_view path) {
  // Both addresses share the table entry stored under "/".
  if (path == "/index.html") path = "/";
  for (std::size_t i = 0; i < kAssetCount; ++i)
    if (kAssets[i].path == path) return kAssets[i];
  return std::nullopt;
}

std::string withTokenQuery(const Asset& asset, const std::string& query) {
  if (!asset.templated) return std::string(asset.body);
  std::string out;
  out.reserve(asset.body.size() + 4 * query.size());
  std::string_view rest = asset.body;
  // The search goes on behind each mark in the source text, so inserted query text is never
  // scanned again.
  for (auto at = rest.find(TOKEN_QUERY_MARK); at != std::string_view::npos;
       at = rest.find(TOKEN_QUERY_MARK)) {
    out.append(rest.substr(0, at));
    out.append(query);
    rest.remove_prefix(at + TOKEN_QUERY_MARK.size());
  }
  out.append(rest);
  return out;
}

}  // namespace qrv::web

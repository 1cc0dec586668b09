#pragma once
// The table of stored packages: the slotInfo report, and the rows the
// production selection report shows for the packages it chose.

#include <cstdint>
#include <string>
#include <vector>

#include "console/QRVProgMessage.h"
#include "programmer/QrvProgrammer.h"
#include "programmer/Records.h"

namespace qrv::cli {

// The slotInfo columns, and one stored package as a row of them (the key
// column relative to the key mask).
std::vector<std::string> slotColumns();
std::vector<std::string> slotRow(const FileListEntry& e, const IndexMask& key_mask);

// The "SLOTS" table: one row per stored package in ascending order, then the
// row of the free space.
ReportTable slotTable(const FileList& files, const IndexMask& key_mask, std::uint64_t free_bytes);

}  // namespace qrv::cli

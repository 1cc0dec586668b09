#pragma once
// The command-layer side of storing packages, shared by slotStore, production
// flashing, the radio tuning set-up and the firmware update: package
// preparation that ends the run on a bad file, and the two uploads with their
// caption, progress line and the common error report.

#include <cstdint>
#include <optional>
#include <string>

#include "packages/StoragePackage.h"
#include "programmer/QrvProgrammer.h"
#include "programmer/StorageUpload.h"

namespace qrv::cli {

// Reads and decodes the package at `path` (of `required_type` when given);
// a failure prints its message and ends the run with NUMBER_ERROR_INVALID_ARG.
PreparedPackage func_argparse_load_image_start(const std::string& path,
                                               std::optional<std::uint8_t> required_type = {});

// An upload event sink that draws the progress line on the run's output.
UploadEventSink progressLineSink();

// Uploads into storage file `file_index` (absolute) under the "LOAD" caption
// with `display_name`; a failed request ends the run through the common report.
void func_argparse_load_file_final(QrvProgrammer& prog, std::uint32_t file_index,
                                   const PreparedPackage& package, const std::string& display_name);

// Uploads into system slot `slot` from `start_address` and, with
// `report_loaded`, reports "Successfully loaded the image to slot %d"; a
// failed request ends the run through the common report.
void func_argparse_load_image_final(QrvProgrammer& prog, std::uint8_t slot,
                                    std::uint32_t start_address, const PreparedPackage& package,
                                    bool report_loaded = true);

}  // namespace qrv::cli

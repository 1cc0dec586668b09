#pragma once
// Moving a package into the programmer: the storage-file upload (a numbered
// file of the file storage) and the system-slot upload (one of the
// programmer's own update slots). Both open the target with the package's
// 112 metadata bytes, send the payload in pieces of UPLOAD_CHUNK bytes and
// close it. They never print: progress goes to an event callback, and the
// first failed request ends the upload and comes back as the result, leaving
// the file or slot open (the programmer drops a half-written one when another
// is opened or it restarts).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "programmer/QrvProgrammer.h"

namespace qrv {

// Largest data piece of one write request, a multiple of the package block
// size (16) so that every piece but the last keeps the programmer's cipher
// blocks whole.
inline constexpr std::size_t UPLOAD_CHUNK = QrvProgrammer::MAX_SEND_DATA / 16 * 16;

enum class UploadEventKind {
  Started,   // the target is open; done 0
  Progress,  // one more piece was accepted
  Finished,  // the target was closed and accepted
  Failed,    // a request failed; done counts the bytes accepted before it
};

struct UploadEvent {
  UploadEventKind kind = UploadEventKind::Started;
  std::size_t done = 0;   // payload bytes accepted so far
  std::size_t total = 0;  // payload length
  // Whole percent of the payload accepted (100 for an empty payload).
  int percent() const;
};
// Called on the uploading thread, in order, after each step.
using UploadEventSink = std::function<void(const UploadEvent&)>;

struct UploadResult {
  std::optional<SapiResult> failed;  // the record of the failed request
  bool ok() const { return !failed.has_value(); }
};

// openFile(file_index, metadata), writeFileData in consecutive pieces, endFile.
UploadResult uploadStorageFile(QrvProgrammer& prog, std::uint32_t file_index,
                               std::span<const std::uint8_t> metadata,
                               std::span<const std::uint8_t> payload,
                               const UploadEventSink& on_event = {});

// openSlot(slot, metadata), writeSlotData at start_address + offset for each
// piece, finallizeSlot.
UploadResult uploadSystemSlot(QrvProgrammer& prog, std::uint8_t slot, std::uint32_t start_address,
                              std::span<const std::uint8_t> metadata,
                              std::span<const std::uint8_t> payload,
                              const UploadEventSink& on_event = {});

}  // namespace qrv

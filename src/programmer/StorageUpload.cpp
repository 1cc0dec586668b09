/*
 * Uploads a package as one open request, consecutive data pieces and one close request. Each
 * public function binds its target's three requests into an UploadSteps, and runUpload drives
 * them, so that chunking, event order and failure handling are the same for files and slots. The
 * steps capture their arguments by reference, which holds because runUpload finishes before its
 * caller returns.
 */
#include "programmer/StorageUpload.h"

#include <algorithm>

namespace qrv {

int UploadEvent::percent() const {
  if (total == 0) return 100;
  // Multiplying before dividing keeps the fraction, which is then cut off: 999 of 1000 gives 99,
  // so 100 appears only when everything is accepted.
  return static_cast<int>(std::min(done, total) * 100 / total);
}

namespace {

// The steps an upload target takes; `write` gets the piece's payload offset.
struct UploadSteps {
  std::function<SapiResult()> open;
  std::function<SapiResult(std::size_t offset, std::span<const std::uint8_t> piece)> write;
  std::function<SapiResult()> close;
};

UploadResult runUpload(const UploadSteps& steps, std::span<const std::uint8_t> payload,
                       const UploadEventSink& on_event) {
  const std::size_t total = payload.size();
  auto emit = [&](UploadEventKind kind, std::size_t done) {
    if (on_event) on_event(UploadEvent{kind, done, total});
  };
  // `done` excludes the piece that failed, because the loop adds a piece only after its write
  // succeeded.
  auto fail = [&](SapiResult r, std::size_t done) {
    emit(UploadEventKind::Failed, done);
    return UploadResult{std::move(r)};
  };

  SapiResult r = steps.open();
  if (!r.ok()) return fail(std::move(r), 0);
  emit(UploadEventKind::Started, 0);
  std::size_t done = 0;
  // An empty payload skips the loop: the target is opened and closed with no Progress event.
  while (done < total) {
    const std::size_t piece = std::min(UPLOAD_CHUNK, total - done);
    r = steps.write(done, payload.subspan(done, piece));
    if (!r.ok()) return fail(std::move(r), done);
    done += piece;
    emit(UploadEventKind::Progress, done);
  }
  r = steps.close();
  if (!r.ok()) return fail(std::move(r), done);
  emit(UploadEventKind::Finished, done);
  return {};
}

}  // namespace

UploadResult uploadStorageFile(QrvProgrammer& prog, std::uint32_t file_index,
                               std::span<const std::uint8_t> metadata,
                               std::span<const std::uint8_t> payload,
                               const UploadEventSink& on_event) {
  const UploadSteps steps{[&] { return prog.openFile(file_index, metadata); },
                          [&](std::size_t, std::span<const std::uint8_t> piece) {
                            // The offset is not passed on, so the pieces must be sent in payload
                            // order.
                            return prog.writeFileData(file_index, piece);
                          },
                          [&] { return prog.endFile(file_index); }};
  return runUpload(steps, payload, on_event);
}

UploadResult uploadSystemSlot(QrvProgrammer& prog, std::uint8_t slot, std::uint32_t start_address,
                              std::span<const std::uint8_t> metadata,
                              std::span<const std::uint8_t> payload,
                              const UploadEventSink& on_event) {
  const UploadSteps steps{[&] { return prog.openSlot(slot, metadata); },
                          [&](std::size_t offset, std::span<const std::uint8_t> piece) {
                            return prog.writeSlotData(
                                slot, start_address + static_cast<std::uint32_t>(offset), piece);
                          },
                          [&] { return prog.finallizeSlot(slot); }};
  return runUpload(steps, payload, on_event);
}

}  // namespace qrv

#pragma once
// The facts of a programming run, collected while it runs for its ledger
// record: the procedures note what they learn where they already hold it
// (the board information, the chip, the packages, the DSK and QR code), and
// the driver hands the lot to the ledger once the exit code is known.
// Main thread only, like the rest of the command layer.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/Bytes.h"
#include "ledger/LedgerRecord.h"

namespace qrv {
struct BoardInfo;
class QRVProgCpu;
}  // namespace qrv

namespace qrv::cli {

struct RunFacts {
  std::string command;
  std::chrono::system_clock::time_point started{};
  std::chrono::steady_clock::time_point started_steady{};
  bool reached_programmer = false;  // the port opened and the box answered
  std::string box_uuid;
  std::string box_firmware;
  std::string chip_uuid;
  std::string family;
  std::string chip;
  std::vector<ledger::PackageFact> packages;
  std::map<std::string, ledger::PackageFact> staged;  // by location, until written
  std::string options;
  std::string dsk;
  std::string qr_text;
  std::string qr_image;
  std::optional<std::int64_t> last_status;
};

// The facts of this run.
RunFacts& runFacts();
// Starts the facts of a run of `command` (the start time is now).
void beginRunFacts(const std::string& command);

// The box answered with its board information.
void noteBoard(const BoardInfo& info);
// The target chip is known (its device information read, when it was).
void noteChip(const QRVProgCpu& cpu);
// The chip's UUID as the box reports it after flashing.
void noteChipUuid(std::uint64_t uuid);
// A package written from a file on the host: CRC-32 and SHA-256 of `file`.
void notePackageFile(const std::string& type, const std::string& version, ByteView file);
// A package written from the box's own storage (its file is not on the host).
void notePackageStored(const std::string& type, const std::string& version, std::uint32_t crc32);
// A package read from `location` that will be written later; it counts
// once commitStagedPackage names it.
void stagePackageFile(const std::string& location, const std::string& type,
                      const std::string& version, ByteView file);
void commitStagedPackage(const std::string& location);
// The production options (DSK, NO_LOCK) as given.
void noteProductOptions(const std::vector<std::string>& options);
// The DSK the box produced, as eight five-digit groups.
void noteDsk(const std::string& dsk);
// The QR code text and the image written for it.
void noteQrCode(const std::string& text, const std::string& image_path);
// The box's last status after a refused request.
void noteLastStatus(std::uint64_t status);

// "0123456789abcdef": a UUID as `info` shows it.
std::string uuidText(std::uint64_t uuid);

}  // namespace qrv::cli

/*
 * Gathers what a programming run learns into one process-wide record from which its ledger entry
 * can be filled. beginRunFacts has to come first, because it wipes the record and discards
 * whatever was noted earlier. The note functions then overwrite their own fields, while package
 * facts accumulate in the order they are noted. A package read ahead of its writing waits in a map
 * under its location and reaches the list only on commit.
 */
#include "cli/RunFacts.h"

#include "console/Format.h"
#include "packages/UpdateProfile.h"
#include "programmer/QRVProgCpu.h"
#include "programmer/Records.h"

namespace qrv::cli {

RunFacts& runFacts() {
  static RunFacts facts;
  return facts;
}

void beginRunFacts(const std::string& command) {
  RunFacts& f = runFacts();
  // Assigning a fresh value also empties the package list and the staged map, so nothing carries
  // over from an earlier run.
  f = RunFacts{};
  f.command = command;
  f.started = std::chrono::system_clock::now();
  // The steady clock is kept beside the wall clock because a duration taken from it survives a
  // change of the system time.
  f.started_steady = std::chrono::steady_clock::now();
}

std::string uuidText(std::uint64_t uuid) {
  return strprintf("%016llx", static_cast<unsigned long long>(uuid));
}

void noteBoard(const BoardInfo& info) {
  RunFacts& f = runFacts();
  f.reached_programmer = true;
  f.box_uuid = uuidText(info.uuid);
  std::string firmware = "app " + versionText(info.version);
  if (info.version_boot) firmware += ", boot " + versionText(*info.version_boot);
  if (info.version_boot_ram) firmware += ", boot-ram " + versionText(*info.version_boot_ram);
  firmware += ", se " + versionText(info.version_se);
  firmware += ", sdk " + versionText(info.version_sdk);
  f.box_firmware = firmware;
}

// A value the chip model does not know leaves its field as it was, so an unread UUID stays empty.
void noteChip(const QRVProgCpu& cpu) {
  RunFacts& f = runFacts();
  if (const auto uuid = cpu.getUUID()) f.chip_uuid = uuidText(*uuid);
  if (const auto family = cpu.getFamilyName()) f.family = *family;
  if (const auto chip = cpu.getChipName()) f.chip = *chip;
}

void noteChipUuid(std::uint64_t uuid) {
  runFacts().chip_uuid = uuidText(uuid);
}

namespace {

ledger::PackageFact fileFact(const std::string& type, const std::string& version, ByteView file) {
  return ledger::PackageFact{type, version, crc32Of(file), sha256Hex(file)};
}

}  // namespace

void notePackageFile(const std::string& type, const std::string& version, ByteView file) {
  runFacts().packages.push_back(fileFact(type, version, file));
}

// The SHA-256 stays empty, since only the CRC-32 is known here.
void notePackageStored(const std::string& type, const std::string& version, std::uint32_t crc32) {
  runFacts().packages.push_back(ledger::PackageFact{type, version, crc32, {}});
}

void stagePackageFile(const std::string& location, const std::string& type,
                      const std::string& version, ByteView file) {
  // Staging the same location again replaces the earlier fact.
  runFacts().staged[location] = fileFact(type, version, file);
}

// An unknown location is ignored, and the erase keeps a second commit from counting the package
// twice.
void commitStagedPackage(const std::string& location) {
  RunFacts& f = runFacts();
  const auto it = f.staged.find(location);
  if (it == f.staged.end()) return;
  f.packages.push_back(it->second);
  f.staged.erase(it);
}

void noteProductOptions(const std::vector<std::string>& options) {
  std::string text;
  for (const std::string& o : options) text += (text.empty() ? "" : ",") + o;
  runFacts().options = text;
}

void noteDsk(const std::string& dsk) {
  runFacts().dsk = dsk;
}

void noteQrCode(const std::string& text, const std::string& image_path) {
  RunFacts& f = runFacts();
  f.qr_text = text;
  f.qr_image = image_path;
}

// The ledger field is signed, so a status with its top bit set is stored as a negative number.
void noteLastStatus(std::uint64_t status) {
  runFacts().last_status = static_cast<std::int64_t>(status);
}

}  // namespace qrv::cli

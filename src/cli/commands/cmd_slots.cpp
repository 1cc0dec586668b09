// The image slot commands: "slotInfo" lists the packages stored in the
// programmer, "slotStore" stores one package or replaces everything with a
// bundle (a ZIP archive of packages and keys), "slotReset" removes one or all
// stored packages. Every refusal comes before anything on the box changes.

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "cli/App.h"
#include "cli/ErrorReport.h"
#include "cli/commands/Handlers.h"
#include "cli/parse/OptionNames.h"
#include "cli/procedures/PackageUpload.h"
#include "cli/procedures/ProgrammerConnection.h"
#include "cli/procedures/StorageIndex.h"
#include "cli/reports/SlotReport.h"
#include "console/Format.h"
#include "console/Output.h"
#include "packages/QRVProgSign.h"
#include "packages/SlotBundle.h"

namespace qrv::cli {

using L = QRVProgMessageLanguage;
using M = QRVProgMessage;

namespace {

// ---- slotStore of one package ----

void storeSinglePackage(const ParsedArgs& args, const std::string& path,
                        std::optional<std::int64_t> index) {
  // The programmer is reached before the package is read, and every refusal below leaves through
  // failError before the upload. Control passes the duplicate test, the key test and the slot
  // choice in that order; clearFile for an occupied slot and the upload are the steps that change
  // storage.
  ProgrammerConnection conn = func_programmer_connect(args);
  QrvProgrammer& prog = *conn.prog;
  const PreparedPackage pkg = func_argparse_load_image_start(path);
  const PackageEnvelopeInfo& envelope = pkg.decoded.envelope;

  // One listing serves the duplicate test, the search for a free slot and the lookup of the old
  // package, so the box is asked for its files once.
  const auto files = need(prog, prog.getStogareFileInfoAll());
  // A package counts as already stored when its firmware checksum equals that of a stored file.
  // Without a checksum in its envelope it is never taken for a duplicate and goes on to the
  // upload.
  if (envelope.fw_crc32) {
    for (const FileListEntry& e : files.md) {
      if (e.info.crc32_hex == *envelope.fw_crc32) {
        showInfo(strprintf(L::ARGS_CMD_LOAD_IMAGE_OK_ALREDY, static_cast<int>(e.index)));
        // This ends the command as a success even when another index was asked for: the package
        // stays in the slot where it was found.
        return;
      }
    }
  }

  // loadedKeyNeeded yields the check value of the key the package depends on, or nothing, in which
  // case the key slots are not read at all. The value is compared with the checksums of the keys
  // held by the box.
  if (const auto check = loadedKeyNeeded(pkg)) {
    const auto keys = need(prog, prog.getKeyIndexInfoAll());
    const bool found = std::any_of(keys.entries.begin(), keys.entries.end(),
                                   [&](const auto& k) { return k.info.crc32 == *check; });
    if (!found)
      failError(strprintf(L::ARGS_CMD_LOAD_IMAGE_NOT_KEY, path.c_str()), M::NUMBER_ERROR_NOT_FOUND);
  }

  const FileList& mask = files;
  const std::uint64_t size = pkg.payload.size();
  // Asks the box at each call rather than keeping a number, so a call after clearFile sees the
  // space as it is then.
  auto freeBytes = [&] { return need(prog, prog.getStogareFreeBytes()).free_bytes; };
  auto failNoSpace = [] {
    failError(L::ARGS_CMD_LOAD_IMAGE_SLOT_NOT_SIZE, M::NUMBER_ERROR_NOT_FOUND);
  };
  std::uint32_t slot = 0;
  // Without an index the package may only go into a free slot; nothing stored is removed to make
  // room.
  if (!index) {
    if (size > freeBytes()) failNoSpace();
    const auto free_slot = mask.firstFree();
    if (!free_slot)
      failError(L::ARGS_CMD_LOAD_IMAGE_NOT_FOUND_SLOT_FREE_SIZE, M::NUMBER_ERROR_NOT_FOUND);
    slot = *free_slot;
  } else {
    slot = checkedSlotIndex(*index, mask);
    const auto old = std::find_if(mask.md.begin(), mask.md.end(),
                                  [&](const FileListEntry& e) { return e.index == slot; });
    // The space is tested before the old package is cleared, counting its
    // space as free: a package that cannot fit must not cost the old one.
    const std::uint64_t reclaimed = old != mask.md.end() ? old->info.size_hex : 0;
    // With 100 bytes free and an old package of 250, a payload of 300 passes, since 300 is not
    // above 350. With an old package of 150 it is refused at 250, and the old one stays.
    if (size > freeBytes() + reclaimed) failNoSpace();
    if (old != mask.md.end()) {
      func_argparse_chip_error_cmd(prog, prog.clearFile(mask.min + slot));
      // The sum above was a forecast; the upload starts only if the free space the box now reports
      // holds the payload.
      if (size > freeBytes()) failNoSpace();
    }
  }

  // Slots shown to the user count from zero, storage files from mask.min: with a min of 10, slot 3
  // is file 13. The name sent along is the bare file name, without its folder.
  func_argparse_load_file_final(prog, mask.min + slot, pkg,
                                std::filesystem::path(path).filename().string());
  showInfo(strprintf(L::ARGS_CMD_LOAD_IMAGE_OK, static_cast<int>(slot)));
}

// ---- slotStore of a bundle ----

[[noreturn]] void failBundleProfile(const BundleProfile& p) {
  // failError does not return, so the cases need no break between them. Kinds without an exit code
  // of their own leave the switch and end with the general extraction error.
  switch (p.kind) {
    case BundleProfileError::KeyLength:
      failError(p.error_str, M::NUMBER_ARGS_CMD_LOAD_KEY_PACKAGE_ERROR_LONG);
    case BundleProfileError::KeyHex:
    case BundleProfileError::FilesInvalid:
      failError(p.error_str, M::NUMBER_ARGS_CMD_LOAD_KEY_PACKAGE_ERROR_TYPE);
    case BundleProfileError::ProfileMissing:
    case BundleProfileError::ProfileInvalid:
    case BundleProfileError::None:
      break;
  }
  failError(p.error_str, M::NUMBER_ERROR_EXTRACT_FILE);
}

// Keeps a prepared package together with its member file name, which is needed later for the
// missing key message and for the upload.
struct BundlePackage {
  PreparedPackage package;
  std::string display_name;
};

// Works in two phases. First the archive is unpacked, its profile read, all packages prepared, and
// keys, counts and space tested. Only then are the key slots and files cleared, and the new keys
// and packages written. A new test that can refuse the bundle belongs before the first
// clearKeyIndex call.
void storeBundle(const ParsedArgs& args, const std::string& path) {
  ProgrammerConnection conn = func_programmer_connect(args);
  QrvProgrammer& prog = *conn.prog;
  // The unpacked folder goes when this object does, on every way out.
  const BundleUnpackResult unpacked = unpackBundle(path);
  if (!unpacked.ok()) failError(unpacked.error_str, M::NUMBER_ERROR_EXTRACT_FILE);
  const UnpackedBundle& bundle = *unpacked.bundle;
  // The profile is read for the connected programmer, identified by its uuid, so the connection
  // has to exist before this step.
  const BundleProfile profile = readBundleProfile(bundle, conn.board_info.info->uuid);
  if (!profile.ok()) failBundleProfile(profile);

  std::vector<BundlePackage> packages;
  std::set<std::uint32_t> taken_crcs;
  std::uint64_t total = 0;
  // A profile without a file list gives an empty loop, and the bundle then brings keys only.
  for (const std::string& name : profile.files.value_or(std::vector<std::string>{})) {
    const auto member = bundle.member(name);
    if (!member)
      failError(strprintf(L::STRING_ERROR_EXTRACT_FILE, path.c_str()),
                M::NUMBER_ERROR_EXTRACT_FILE);
    PreparedPackage pkg = func_argparse_load_image_start(member->string());
    const auto crc = pkg.decoded.envelope.fw_crc32;
    // Of several packages with the same firmware checksum the first listed is kept. The skip comes
    // before the sum, so a duplicate takes up neither space nor a slot in the tests below.
    // Packages without a checksum are all kept.
    if (crc && !taken_crcs.insert(*crc).second) continue;
    total += pkg.payload.size();
    packages.push_back({std::move(pkg), member->filename().string()});
  }

  // The bundle replaces every key slot, so its own keys are the only ones an
  // encrypted package can use: one without its key is refused here, while
  // the box is still untouched.
  for (const BundlePackage& p : packages) {
    const auto check = loadedKeyNeeded(p.package);
    if (!check) continue;
    const bool found = std::any_of(profile.keys.begin(), profile.keys.end(),
                                   [&](const KeyText& k) { return k.check == *check; });
    if (!found)
      failError(strprintf(L::ARGS_CMD_LOAD_IMAGE_NOT_KEY, p.display_name.c_str()),
                M::NUMBER_ERROR_NOT_FOUND);
  }

  const auto key_mask = need(prog, prog.getStogareKeyMask());
  // The capacity is taken as max minus min: with 4 and 10, six keys pass and a seventh is refused.
  if (profile.keys.size() > key_mask.max - key_mask.min)
    failError(L::ARGS_CMD_LOAD_IMAGE_ZIP_MAX_KEY, M::NUMBER_ERROR_INVALID_ARG);

  // The count and space tests; they run again after the keys are cleared.
  auto fileMaskWithRoom = [&] {
    const auto mask = need(prog, prog.getStogareFileMask());
    if (packages.size() > mask.max - mask.min)
      failError(L::ARGS_CMD_LOAD_IMAGE_ZIP_MAX_FILE, M::NUMBER_ERROR_INVALID_ARG);
    const auto free = need(prog, prog.getStogareFreeBytes());
    if (total > free.free_bytes)
      failError(L::ARGS_CMD_LOAD_IMAGE_SLOT_NOT_SIZE, M::NUMBER_ERROR_INVALID_ARG);
    return mask;
  };
  // The returned mask is dropped here; this call is made for its refusals, while keys and files
  // are still in place.
  fileMaskWithRoom();

  // entries() counts from zero within the range, so min is added to get the number the box
  // expects.
  for (std::uint32_t n : key_mask.entries())
    func_argparse_chip_error_cmd(prog, prog.clearKeyIndex(key_mask.min + n));
  // The mask is read again after the keys are gone, and this fresh copy decides which files are
  // cleared and where the upload begins.
  const IndexMask file_mask = fileMaskWithRoom();
  for (std::uint32_t n : file_mask.entries())
    func_argparse_chip_error_cmd(prog, prog.clearFile(file_mask.min + n));

  // Keys and then packages are written to consecutive numbers from the start of their ranges, in
  // the order of the profile. The ranges were cleared just before, so no free slot has to be
  // searched for.
  std::uint32_t key_slot = key_mask.min;
  for (const KeyText& key : profile.keys)
    func_argparse_chip_error_cmd(prog, prog.setKeyIndexInfo(key_slot++, key.package));
  std::uint32_t file = file_mask.min;
  for (const BundlePackage& p : packages)
    func_argparse_load_file_final(prog, file++, p.package, p.display_name);
  showInfo(L::ARGS_CMD_LOAD_IMAGE_OK_ZIP);
}

}  // namespace

// Reads the files, the free space and the key mask, then shows them as one table; nothing on the
// box is changed.
void func_argparse_slots(const ParsedArgs& args) {
  ProgrammerConnection conn = func_programmer_connect(args);
  QrvProgrammer& prog = *conn.prog;
  const auto files = need(prog, prog.getStogareFileInfoAll());
  const auto free = need(prog, prog.getStogareFreeBytes());
  const auto key_mask = need(prog, prog.getStogareKeyMask());

  showTable(slotTable(files, key_mask, free.free_bytes));
}

void func_argparse_load_image(const ParsedArgs& args) {
  const std::string path = args.text(opt::filename).value_or("");
  const std::optional<std::int64_t> index = args.integer(opt::index);
  // The archive test decides the path, not an option. The index is passed on for a single package
  // only, as a bundle lays out its slots itself.
  if (isZipArchive(path))
    storeBundle(args, path);
  else
    storeSinglePackage(args, path, index);
}

void func_argparse_reset_slots(const ParsedArgs& args) {
  const std::optional<std::int64_t> index = args.integer(opt::index);
  ProgrammerConnection conn = func_programmer_connect(args);
  QrvProgrammer& prog = *conn.prog;
  const auto mask = need(prog, prog.getStogareFileMask());
  if (index) {
    const std::uint32_t slot = checkedSlotIndex(*index, mask);
    // An empty slot is not cleared again but is still reported as cleared, so repeating the
    // command gives the same answer.
    if (maskBit(mask.mask, slot))
      func_argparse_chip_error_cmd(prog, prog.clearFile(mask.min + slot));
    showInfo(strprintf(L::ARGS_CMD_CLEAR_SLOTS_INFO_CLEAR, static_cast<int>(slot)));
    return;
  }
  // Without an index each occupied file is cleared in turn.
  for (std::uint32_t n : mask.entries())
    func_argparse_chip_error_cmd(prog, prog.clearFile(mask.min + n));
  showInfo(L::ARGS_CMD_CLEAR_KEY_SLOTS_CLEAR_ALL);
}

}  // namespace qrv::cli

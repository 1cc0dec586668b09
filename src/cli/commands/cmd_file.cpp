// The package commands, which run on the host alone: "fileInfo" (describe a
// package), "fileSign" (build one), "fileExtract" (unpack one) and
// "fileGenKey" (create key material). None of them opens the programmer.

#include <filesystem>

#include "cli/App.h"
#include "cli/commands/Handlers.h"
#include "cli/parse/OptionNames.h"
#include "cli/reports/ReportText.h"
#include "console/Format.h"
#include "console/Output.h"
#include "console/QRVProgMessage.h"
#include "packages/PackageBytes.h"
#include "packages/QRVProgSign.h"
#include "packages/SafeFile.h"
#include "programmer/Records.h"
#include "programmer/TargetRange.h"

namespace qrv::cli {

namespace fs = std::filesystem;
using L = QRVProgMessageLanguage;
using M = QRVProgMessage;

namespace {

// A 32-bit number as the flash commands read one (decimal, or hexadecimal
// after "0x"). Values beyond 32 bits do not read: they would be stored cut
// short without a word.
std::optional<std::uint32_t> readNumber(const std::string& text) {
  const std::optional<std::uint64_t> value = parseAddressNumber(text);
  if (!value || *value > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

// The input's directory joined with its base name up to the first ".".
fs::path stemPath(const std::string& input) {
  fs::path p(input);
  std::string name = p.filename().string();
  return p.parent_path() / name.substr(0, name.find('.'));
}

}  // namespace

void func_argparse_pkqrv(const ParsedArgs& args) {
  const std::string path = args.text(opt::filename).value_or("");
  auto data = readFileBytes(path, MAX_PACKAGE_FILE_SIZE);
  if (!data)
    failError(strprintf(L::STRING_ERROR_FILE_FAILED_OPEN, path.c_str()),
              M::NUMBER_ERROR_INVALID_ARG);
  DecodeResult d = QRVProgSign::decoder(*data);
  if (!d.ok()) failError(d.error_str, M::NUMBER_ERROR_INVALID_ARG);

  const PackageHeaderInfo& h = d.header;
  const PackageEnvelopeInfo& e = d.envelope;
  ReportBlock block{L::ARGS_CMD_PKQRV_CAPTION, {}};
  auto& rows = block.message_list;
  rows.emplace_back(L::ARGS_CMD_PKQRV_TIME_STAMP, timeText(h.timestamp, false));
  rows.emplace_back(L::ARGS_CMD_PKQRV_TYPE_NAME, h.type_name);
  rows.emplace_back(L::ARGS_CMD_PKQRV_OBJ_NAME, h.obj_name);
  if (h.type != QRVProgSign::PKQRV_TYPE_KEY) {
    rows.emplace_back(L::ARGS_CMD_PKQRV_LEFT_BASE_ADDR, hex32(h.base_addr));
    rows.emplace_back(L::ARGS_CMD_PKQRV_VERSION_NAME, versionText(h.version_app));
    if (h.type != QRVProgSign::PKQRV_TYPE_SE)
      rows.emplace_back(L::ARGS_CMD_PKQRV_FAMILY_NAME, h.family_name);
    rows.emplace_back(L::ARGS_CMD_PKQRV_CHIP_NAME, h.chip_name);
  }
  if (QRVProgSign::_get_se_name(h.family))
    rows.emplace_back(L::ARGS_CMD_PKQRV_AES_MINIMUM_SE, hex32(h.se_version));
  if (e.filename_full_original)
    rows.emplace_back(L::ARGS_CMD_PKQRV_FILENAME_NAME, *e.filename_full_original);
  if (e.filemd5_full_original)
    rows.emplace_back(L::ARGS_CMD_PKQRV_FILENAME_MD5, toHexUpper(*e.filemd5_full_original));
  rows.emplace_back(L::ARGS_CMD_PKQRV_SLOT_SIZE, packageSizeText(h.size));
  if (e.fw_crc32) rows.emplace_back(L::ARGS_CMD_PKQRV_FW_CRC32, hex32(*e.fw_crc32));
  if (e.aes_key_crcr32) {
    rows.emplace_back(L::ARGS_CMD_PKQRV_AES_KEY, hex32(*e.aes_key_crcr32));
    if (auto owner = QRVProgSign::keyOwnerName(*e.aes_key_crcr32))
      rows.emplace_back(L::ARGS_CMD_PKQRV_AES_KEY_NAME, *owner);
  }
  if (e.lz4_struct) {
    const Lz4Struct& z = *e.lz4_struct;
    rows.emplace_back(L::ARGS_CMD_PKQRV_COMPRESSED_SIZE, packageSizeText(z.compressed_len));
    rows.emplace_back(L::ARGS_CMD_PKQRV_UNCOMPRESSED_SIZE, packageSizeText(z.uncompressed_len));
    // The builder never writes an empty image; a ratio of nothing is shown as N/A.
    rows.emplace_back(L::ARGS_CMD_PKQRV_COMPRESSED_RATIO,
                      z.uncompressed_len
                          ? strprintf("%3.2f%%", z.compressed_len / (z.uncompressed_len / 100.0))
                          : std::string(L::STRING_VALUE_N_A));
    rows.emplace_back(L::ARGS_CMD_PKQRV_COMPRESSED_CRC32, hex32(z.compressed_crc32));
    rows.emplace_back(L::ARGS_CMD_PKQRV_UNCOMPRESSED_CRC32, hex32(z.uncompressed_crc32));
  }
  showReport({block});
}

void func_argparse_sign(const ParsedArgs& args) {
  const std::string input = args.text(opt::filename).value_or("");
  std::uint32_t se_version = 0;
  if (auto sv = args.text(opt::seVersion)) {
    auto v = readNumber(*sv);
    if (!v) failError(L::STRING_VERSION_FORMAT_HELP, M::NUMBER_ERROR_INVALID_ARG);
    se_version = *v;
  }
  std::optional<std::uint32_t> base_addr;
  if (input.ends_with(".bin")) {
    auto text = args.text(opt::baseAddr);
    if (!text) failError(L::ARGS_CMD_SIGN_BASE_ADDR_NOT, M::NUMBER_ERROR_INVALID_ARG);
    base_addr = readNumber(*text);
    if (!base_addr) failError(L::STRING_ADDR_FORMAT_HELP, M::NUMBER_ERROR_INVALID_ARG);
  }
  std::string output = args.text(opt::output).value_or("");
  if (output.empty()) output = stemPath(input).string() + ".pkqrv";
  std::vector<std::string> obj = args.list(opt::pkqrvObj);
  if (obj.empty()) obj = QRVProgSign::objDefault();

  BuildResult r = QRVProgSign::sign(input, obj, args.text(opt::profile),
                                    args.text(opt::chip).value_or(""), base_addr, se_version);
  if (!r.ok()) failError(r.error_str, M::NUMBER_ERROR_INVALID_ARG);

  // Replaced only once complete: a failed write keeps the package that was
  // there. The input itself is never overwritten.
  if (!writeFileAtomic(output, r.value, FILE_MODE_PUBLIC, {input}).ok())
    failError(strprintf(L::STRING_ERROR_FILE_FAILED, output.c_str()), M::NUMBER_ERROR_SAVE_FILE);
  showInfo(std::string(L::ARGS_CMD_SIGN_OK_SIGN) + "\n" + output);
}

void func_argparse_extract(const ParsedArgs& args) {
  const std::string input = args.text(opt::filename).value_or("");
  auto data = readFileBytes(input, MAX_PACKAGE_FILE_SIZE);
  if (!data)
    failError(strprintf(L::STRING_ERROR_FILE_FAILED_OPEN, input.c_str()),
              M::NUMBER_ERROR_OPEN_FILE);

  fs::path out_dir = args.text(opt::output).value_or("");
  if (out_dir.empty()) out_dir = stemPath(input);
  if (out_dir.empty()) out_dir = fs::current_path();  // an input named ".x" in the working folder
  const std::string dir = out_dir.string();
  std::error_code ec;
  if (fs::exists(dir, ec)) {
    if (!fs::is_directory(dir, ec))
      failError(strprintf(L::ARGS_CMD_EXTRACT_NOT_DIR, dir.c_str()), M::NUMBER_ERROR_INVALID_ARG);
  } else if (!fs::create_directories(dir, ec) || ec) {
    failError(strprintf(L::STRING_ERROR_FILE_DIR_CREATE, dir.c_str()), M::NUMBER_ERROR_CREATE_DIR);
  }

  ExtractResult r = QRVProgSign::extract(*data, args.text(opt::profile), dir, input);
  if (!r.ok()) failError(r.error_str, M::NUMBER_ERROR_INVALID_ARG);
  std::string text = L::ARGS_CMD_EXTRACT_OK;
  for (const auto& path : r.extract_filename_list) text += "\n" + path;
  showInfo(text);
}

void func_argparse_gbl_create_key(const ParsedArgs& args) {
  const std::string dir = args.text(opt::path).value_or("");
  const std::string type = args.text(opt::type).value_or(QRVProgSign::KEY_GEN_TYPE_GBL);
  KeyGenResult r = type == QRVProgSign::KEY_GEN_TYPE_PKQRV ? QRVProgSign::createPkqrvProfile(dir)
                                                           : QRVProgSign::createGblKeySet(dir);
  if (!r.ok()) failError(r.error_str, M::NUMBER_ERROR_INVALID_ARG);
  showInfo(L::ARGS_CMD_GBL_CREATE_KEY_OK);
}

}  // namespace qrv::cli

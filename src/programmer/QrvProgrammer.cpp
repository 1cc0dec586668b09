/*
 * Puts connection checks and reply decoding on top of the programmer channel. A request first asks
 * refuse() whether the current state allows it, then goes to channel_, and a reply with content
 * passes through decodeInto() into a typed result. The state is three flags raised in order by
 * connect(), swdConnect() and swdConnectFamily(). Failures come back as error codes in the
 * SapiResult part of the result, so callers test ok() before they use a decoded value. The loop
 * methods cut long transfers into pieces and stop at the first one that fails.
 */
#include "programmer/QrvProgrammer.h"

#include <algorithm>

#include "link/DebugLog.h"
#include "packages/ChipFamilies.h"

namespace qrv {

namespace {

// Builds the answer for a request that is turned down locally; the channel is not used for it.
SapiResult refusal(std::uint64_t code) {
  SapiResult r;
  r.errcode = code;
  return r;
}

// A reply without data becomes an empty view, so decoders need no separate case for it. The view
// borrows the bytes of r, which must outlive it.
ByteView replyData(const SapiResult& r) {
  return r.data ? ByteView(*r.data) : ByteView();
}

// Moves a channel result into a decoded result record: a failure is returned
// unchanged, a reply that does not decode becomes ERRCODE_WRONG_DATA_LEN.
template <class Out, class Decode>
Out decodeInto(SapiResult r, Decode decode) {
  Out out;
  // The reply moves into out before decoding, because the decoder reads a view of the bytes that
  // out now owns.
  static_cast<SapiResult&>(out) = std::move(r);
  if (!out.ok()) return out;
  auto decoded = decode(replyData(out));
  if (!decoded) {
    // Only the code changes here; the raw reply stays in out for the caller to inspect.
    out.errcode = ERRCODE_WRONG_DATA_LEN;
    return out;
  }
  // The target member is picked at compile time by what the result type has: `value` first, then
  // `slot`, otherwise `info`. A new result type needs one of the three, and a type that had both
  // `value` and `slot` would get only `value` filled.
  if constexpr (requires { out.value; }) {
    out.value = std::move(*decoded);
  } else if constexpr (requires { out.slot; }) {
    out.slot = std::move(*decoded);
  } else {
    out.info = std::move(*decoded);
  }
  return out;
}

// Makes a decoder for an integer reply of `size` bytes. The number is cast to T, so size must not
// exceed sizeof(T); the callers pair 1, 4 and 8 bytes with the 8, 32 and 64-bit types.
template <class T>
auto exactLe(std::size_t size) {
  return [size](ByteView d) -> std::optional<T> {
    const auto v = decodeExactLe(d, size);
    if (!v) return std::nullopt;
    return static_cast<T>(*v);
  };
}

// Accepts a reply of any length, so an empty one is a success with an empty value, not
// ERRCODE_WRONG_DATA_LEN.
auto rawBytes(ByteView d) {
  return std::optional<Bytes>(Bytes(d.begin(), d.end()));
}

// Carries the code and raw reply of r into another result type and leaves the decoded member at
// its default. It serves for local refusals and also for passing on the failure of a nested
// request.
template <class Out>
Out refused(const SapiResult& r) {
  Out out;
  static_cast<SapiResult&>(out) = r;
  return out;
}

}  // namespace

QrvProgrammer::QrvProgrammer(const std::string& port_name, int baud)
    : channel_(std::make_unique<QrvProgrammerSapi>(port_name, baud)) {}

QrvProgrammer::QrvProgrammer(std::unique_ptr<QrvProgrammerSapi> channel)
    : channel_(std::move(channel)) {}

// Ends a target session that is still open and closes the channel, so an owner may simply drop the
// object.
QrvProgrammer::~QrvProgrammer() {
  disconnect();
}

// Tests just the one flag that belongs to the guard. Guard::Swd need not test connected_ as well:
// swd_connected_ is first raised behind a Connected check, and disconnect() clears both. An empty
// return means the request may go ahead.
std::optional<SapiResult> QrvProgrammer::refuse(Guard guard) const {
  switch (guard) {
    case Guard::Connected:
      if (!connected_) return refusal(ERRCODE_WRONG_CONNECT);
      break;
    case Guard::Swd:
      if (!swd_connected_) return refusal(ERRCODE_WRONG_SWD_CONNECT);
      break;
    case Guard::Family:
      if (!family_connected_) return refusal(ERRCODE_WRONG_SWD_CONNECT_FAMILY);
      break;
  }
  return std::nullopt;
}

// A repeated call reports success without touching the channel. After a failure the flag stays
// false, so the caller can try again.
bool QrvProgrammer::connect() {
  if (connected_) return true;
  connected_ = channel_->connect();
  return connected_;
}

void QrvProgrammer::disconnect() {
  if (!connected_) return;
  // The target session has to end first, since its request still travels over the channel closed
  // on the next line. The result is ignored and the flags are cleared in any case.
  if (swd_connected_) channel_->swdDisConnect();
  channel_->disconnect();
  connected_ = false;
  swd_connected_ = false;
  family_connected_ = false;
}

void QrvProgrammer::reboot() {
  // Unlike the requests that return a result, this one ignores a missing connection silently.
  if (!connected_) return;
  channel_->reboot();
}

// ---- programmer information ----

BoardInfoResult QrvProgrammer::getBoardInfo() {
  if (auto r = refuse(Guard::Connected)) return refused<BoardInfoResult>(*r);
  return decodeInto<BoardInfoResult>(channel_->getBoardInfo(), decodeBoardInfo);
}

ValueResult<Bytes> QrvProgrammer::supportTech() {
  if (auto r = refuse(Guard::Connected)) return refused<ValueResult<Bytes>>(*r);
  return decodeInto<ValueResult<Bytes>>(channel_->supportTech(), rawBytes);
}

ValueResult<Bytes> QrvProgrammer::getSupportFamily() {
  if (auto r = refuse(Guard::Connected)) return refused<ValueResult<Bytes>>(*r);
  return decodeInto<ValueResult<Bytes>>(channel_->getSupportFamily(), rawBytes);
}

ValueResult<std::uint32_t> QrvProgrammer::getSwdSpeed() {
  if (auto r = refuse(Guard::Connected)) return refused<ValueResult<std::uint32_t>>(*r);
  return decodeInto<ValueResult<std::uint32_t>>(channel_->getSwdSpeed(), exactLe<std::uint32_t>(4));
}

ValueResult<std::uint32_t> QrvProgrammer::getSwdUartSpeed() {
  if (auto r = refuse(Guard::Connected)) return refused<ValueResult<std::uint32_t>>(*r);
  return decodeInto<ValueResult<std::uint32_t>>(channel_->getSwdUartSpeed(),
                                                exactLe<std::uint32_t>(4));
}

ValueResult<std::uint32_t> QrvProgrammer::pti_get_speed() {
  if (auto r = refuse(Guard::Connected)) return refused<ValueResult<std::uint32_t>>(*r);
  return decodeInto<ValueResult<std::uint32_t>>(channel_->pti_get_speed(),
                                                exactLe<std::uint32_t>(4));
}

SapiResult QrvProgrammer::pti_set_speed(std::uint32_t baudrate) {
  if (auto r = refuse(Guard::Connected)) return *r;
  SapiResult r = channel_->pti_set_speed(baudrate);
  // Two outcomes share errcode. A failed exchange keeps its own code; after a good exchange the
  // programmer's byte takes its place, so a reply of 3 ends up as errcode 3 and a two-byte reply
  // as ERRCODE_WRONG_DATA_LEN.
  if (!r.ok()) return r;
  const ByteView d = replyData(r);
  // The programmer's one-byte answer is the outcome itself (0 accepted).
  r.errcode = d.size() == 1 ? d[0] : ERRCODE_WRONG_DATA_LEN;
  return r;
}

SapiResult QrvProgrammer::setUartSapi(std::uint32_t baudrate) {
  if (auto r = refuse(Guard::Connected)) return *r;
  return channel_->setUartSapi(baudrate);
}

SapiResult QrvProgrammer::setSwdSpeed(std::uint32_t baudrate) {
  if (auto r = refuse(Guard::Connected)) return *r;
  return channel_->setSwdSpeed(baudrate);
}

SapiResult QrvProgrammer::setUartSwd(std::uint32_t baudrate) {
  if (auto r = refuse(Guard::Connected)) return *r;
  return channel_->setUartSwd(baudrate);
}

ValueResult<std::uint64_t> QrvProgrammer::rtcc_get() {
  if (auto r = refuse(Guard::Connected)) return refused<ValueResult<std::uint64_t>>(*r);
  return decodeInto<ValueResult<std::uint64_t>>(channel_->rtcc_get(), exactLe<std::uint64_t>(8));
}

SapiResult QrvProgrammer::rtcc_set(std::uint64_t ts) {
  if (auto r = refuse(Guard::Connected)) return *r;
  return channel_->rtcc_set(ts);
}

ValueResult<Bytes> QrvProgrammer::getIdc() {
  if (auto r = refuse(Guard::Connected)) return refused<ValueResult<Bytes>>(*r);
  return decodeInto<ValueResult<Bytes>>(channel_->getIdc(), [](ByteView d) -> std::optional<Bytes> {
    // Shorter and longer records are both rejected, so a caller that sees ok() can index the whole
    // PINOUT_RECORD_SIZE.
    if (d.size() != PINOUT_RECORD_SIZE) return std::nullopt;
    return Bytes(d.begin(), d.end());
  });
}

SapiResult QrvProgrammer::idcSet(std::span<const std::uint8_t> pairs) {
  if (auto r = refuse(Guard::Connected)) return *r;
  return channel_->idcSet(pairs);
}

// The connection check sits in the byte overload, so the changes are encoded even when the request
// is then refused. The encoded temporary lives until that call returns.
SapiResult QrvProgrammer::idcSet(std::span<const PinoutChange> changes) {
  return idcSet(encodePinoutChanges(changes));
}

SapiResult QrvProgrammer::idcReset() {
  if (auto r = refuse(Guard::Connected)) return *r;
  return channel_->idcReset();
}

ValueResult<ButtonRecord> QrvProgrammer::getButtonsIndexInfo(std::uint32_t index) {
  if (auto r = refuse(Guard::Connected)) return refused<ValueResult<ButtonRecord>>(*r);
  return decodeInto<ValueResult<ButtonRecord>>(channel_->getButtonsIndexInfo(index),
                                               decodeButtonRecord);
}

SapiResult QrvProgrammer::setButtonsIndexInfo(std::span<const std::uint8_t> packet) {
  if (auto r = refuse(Guard::Connected)) return *r;
  return channel_->setButtonsIndexInfo(packet);
}

SapiResult QrvProgrammer::setButtonsIndexInfo(std::uint8_t index, const ButtonRecord& record) {
  return setButtonsIndexInfo(encodeButtonRecord(index, record));
}

// Despite the plural it asks for button 0 only, and on success the list has exactly one entry,
// labelled "N/A". The connection check happens in getButtonsIndexInfo().
ValueResult<std::vector<ButtonListEntry>> QrvProgrammer::getButtonsIndexInfoAll() {
  using Out = ValueResult<std::vector<ButtonListEntry>>;
  auto button = getButtonsIndexInfo(0);
  if (!button.ok()) return refused<Out>(button);
  Out out;
  out.value = std::vector<ButtonListEntry>{{"N/A", 0, std::move(*button.value)}};
  return out;
}

ValueResult<StorageInfo> QrvProgrammer::getStogareInfo() {
  if (auto r = refuse(Guard::Connected)) return refused<ValueResult<StorageInfo>>(*r);
  return decodeInto<ValueResult<StorageInfo>>(channel_->getStogareInfo(), decodeStorageInfo);
}

ValueResult<StoragePageInfo> QrvProgrammer::getStogarePageInfo(std::uint32_t index) {
  if (auto r = refuse(Guard::Connected)) return refused<ValueResult<StoragePageInfo>>(*r);
  return decodeInto<ValueResult<StoragePageInfo>>(channel_->getStogarePageInfo(index),
                                                  decodeStoragePageInfo);
}

// Region, channel and power are passed on unchecked. QRVSubGigRadiotest::isValidChannel() and
// QRVRadio::getChannelRangeRadiotest2_4Gig() can test a channel beforehand.
SapiResult QrvProgrammer::radiotest(std::uint8_t mode, std::uint8_t region, std::uint8_t ch,
                                    std::uint8_t power, std::uint32_t t) {
  if (auto r = refuse(Guard::Connected)) return *r;
  return channel_->radiotest(mode, region, ch, power, t);
}

ValueResult<RadioTestState> QrvProgrammer::radiotestGet() {
  if (auto r = refuse(Guard::Connected)) return refused<ValueResult<RadioTestState>>(*r);
  return decodeInto<ValueResult<RadioTestState>>(channel_->radiotestGet(), decodeRadioTestState);
}

SapiResult QrvProgrammer::radiotestManual(std::uint8_t ch, std::span<const std::uint8_t> packet) {
  if (auto r = refuse(Guard::Connected)) return *r;
  return channel_->radiotestManual(ch, packet);
}

SapiResult QrvProgrammer::radiotestStop() {
  if (auto r = refuse(Guard::Connected)) return *r;
  return channel_->radiotestStop();
}

SapiResult QrvProgrammer::runApp() {
  if (auto r = refuse(Guard::Connected)) return *r;
  return channel_->runApp();
}

// Gives the bit position of a technology in the support mask. Names must match exactly.
std::optional<int> QrvProgrammer::support_tech_bit(std::string_view name) {
  for (const auto& tech : SUPPORT_TECH_NAMES) {
    if (name == tech.name) return tech.bit;
  }
  return std::nullopt;
}

bool QrvProgrammer::supportTechTest(std::span<const std::uint8_t> mask, const std::string& name) {
  const auto bit = support_tech_bit(name);
  // An unknown name has no bit and yields false without a look at the mask.
  return bit && maskBit(mask, static_cast<std::size_t>(*bit));
}

bool QrvProgrammer::supportFamilyTest(std::span<const std::uint8_t> mask, unsigned family) {
  // The range test must come before the cast: family 256 would otherwise be looked up as family 0.
  // A family counts as supported only if the mask has its bit and ChipFamilies knows it.
  return family <= 0xFF && maskBit(mask, family) &&
         ChipFamilies::familyInfo(static_cast<std::uint8_t>(family)) != nullptr;
}

// The counterpart of supportFamilyTest(): for a bit set in the mask exactly one of the two returns
// true, and for a clear bit neither does. This one finds the families that the programmer offers
// but ChipFamilies has no entry for.
bool QrvProgrammer::unSupportFamilyTest(std::span<const std::uint8_t> mask, unsigned family) {
  if (!maskBit(mask, family)) return false;
  // Numbers above 0xFF count as unknown at once and skip the cast, which would cut 300 down to 44.
  return family > 0xFF || ChipFamilies::familyInfo(static_cast<std::uint8_t>(family)) == nullptr;
}

// ---- storage ----

ValueResult<IndexMask> QrvProgrammer::getStogareKeyMask() {
  if (auto r = refuse(Guard::Connected)) return refused<ValueResult<IndexMask>>(*r);
  return decodeInto<ValueResult<IndexMask>>(channel_->getStogareKeyMask(), decodeIndexMask);
}

ValueResult<IndexMask> QrvProgrammer::getStogareFileMask() {
  if (auto r = refuse(Guard::Connected)) return refused<ValueResult<IndexMask>>(*r);
  return decodeInto<ValueResult<IndexMask>>(channel_->getStogareFileMask(), decodeIndexMask);
}

// The index is the full storage index. The entries of a key mask are relative to its `min`, so add
// that first, as getKeyIndexInfoAll() does.
ValueResult<KeyRecord> QrvProgrammer::getKeyIndexInfo(std::uint32_t index) {
  if (auto r = refuse(Guard::Connected)) return refused<ValueResult<KeyRecord>>(*r);
  return decodeInto<ValueResult<KeyRecord>>(channel_->getKeyIndexInfo(index), decodeKeyRecord);
}

SapiResult QrvProgrammer::setKeyIndexInfo(std::uint32_t index,
                                          std::span<const std::uint8_t> package) {
  if (auto r = refuse(Guard::Connected)) return *r;
  return channel_->setKeyIndexInfo(index, package);
}

SapiResult QrvProgrammer::clearKeyIndex(std::uint32_t index) {
  if (auto r = refuse(Guard::Connected)) return *r;
  return channel_->clearKeyIndex(index);
}

// Takes a full storage index as well, here from the file mask, and delivers the record in `slot`
// instead of `value`.
SlotResult<StorageFileRecord> QrvProgrammer::getFileInfo(std::uint32_t index) {
  if (auto r = refuse(Guard::Connected)) return refused<SlotResult<StorageFileRecord>>(*r);
  return decodeInto<SlotResult<StorageFileRecord>>(channel_->getFileInfo(index),
                                                   decodeStorageFileRecord);
}

SapiResult QrvProgrammer::openFile(std::uint32_t index, std::span<const std::uint8_t> metadata) {
  if (auto r = refuse(Guard::Connected)) return *r;
  return channel_->openFile(index, metadata);
}

// Sends a single piece and takes no offset, unlike writeSlotData(), so pieces have to be written
// in file order. Longer content goes through writeFileDataLoop().
SapiResult QrvProgrammer::writeFileData(std::uint32_t index, std::span<const std::uint8_t> bytes) {
  if (auto r = refuse(Guard::Connected)) return *r;
  return channel_->writeFileData(index, bytes);
}

SapiResult QrvProgrammer::endFile(std::uint32_t index) {
  if (auto r = refuse(Guard::Connected)) return *r;
  return channel_->endFile(index);
}

SapiResult QrvProgrammer::clearFile(std::uint32_t index) {
  if (auto r = refuse(Guard::Connected)) return *r;
  return channel_->clearFile(index);
}

ValueResult<FreeBytes> QrvProgrammer::getStogareFreeBytes() {
  if (auto r = refuse(Guard::Connected)) return refused<ValueResult<FreeBytes>>(*r);
  return decodeInto<ValueResult<FreeBytes>>(channel_->getStogareFreeBytes(), decodeFreeBytes);
}

SlotResult<ProgrammerSlotRecord> QrvProgrammer::getSlotIndexInfo(std::uint32_t index) {
  if (auto r = refuse(Guard::Connected)) return refused<SlotResult<ProgrammerSlotRecord>>(*r);
  return decodeInto<SlotResult<ProgrammerSlotRecord>>(channel_->getSlotIndexInfo(index),
                                                      decodeProgrammerSlotRecord);
}

SapiResult QrvProgrammer::openSlot(std::uint32_t index, std::span<const std::uint8_t> metadata) {
  if (auto r = refuse(Guard::Connected)) return *r;
  return channel_->openSlot(index, metadata);
}

SapiResult QrvProgrammer::writeSlotData(std::uint32_t index, std::uint32_t addr,
                                        std::span<const std::uint8_t> bytes) {
  if (auto r = refuse(Guard::Connected)) return *r;
  return channel_->writeSlotData(index, addr, bytes);
}

SapiResult QrvProgrammer::finallizeSlot(std::uint32_t index) {
  if (auto r = refuse(Guard::Connected)) return *r;
  return channel_->finallizeSlot(index);
}

// Sends the content in pieces of at most MAX_SEND_DATA. With that limit called L, 2L + 10 bytes go
// out as L, L and 10.
SapiResult QrvProgrammer::writeFileDataLoop(std::uint32_t index,
                                            std::span<const std::uint8_t> bytes,
                                            const TransferProgress& progress) {
  std::size_t done = 0;
  // Empty content sends nothing and returns success, even without a connection, because the check
  // is made per piece in writeFileData().
  while (done < bytes.size()) {
    const std::size_t piece = std::min(MAX_SEND_DATA, bytes.size() - done);
    SapiResult r = writeFileData(index, bytes.subspan(done, piece));
    // The pieces before the failed one have already been sent and nothing is undone here; the
    // caller decides what happens to the unfinished file.
    if (!r.ok()) return r;
    done += piece;
    // Reported after the piece was accepted, so the last call has done equal to the total. An
    // empty callback is allowed.
    if (progress) progress(done, bytes.size());
  }
  return SapiResult{};
}

// Same splitting as writeFileDataLoop(), but each piece carries its own address: with a piece
// limit L the third one goes to addr + 2L.
SapiResult QrvProgrammer::writeSlotDataLoop(std::uint32_t index, std::uint32_t addr,
                                            std::span<const std::uint8_t> bytes,
                                            const TransferProgress& progress) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const std::size_t piece = std::min(MAX_SEND_DATA, bytes.size() - done);
    SapiResult r =
        writeSlotData(index, addr + static_cast<std::uint32_t>(done), bytes.subspan(done, piece));
    if (!r.ok()) return r;
    done += piece;
    if (progress) progress(done, bytes.size());
  }
  return SapiResult{};
}

SapiResult QrvProgrammer::resetSlot(std::optional<long long> count) {
  if (auto r = refuse(Guard::Connected)) return *r;
  return channel_->resetSlot(count);
}

ValueResult<PresetRecord> QrvProgrammer::presetInfo(std::uint8_t index,
                                                    std::span<const std::uint8_t>) {
  using Out = ValueResult<PresetRecord>;
  if (auto r = refuse(Guard::Connected)) return refused<Out>(*r);
  // decodeInto() does not fit here, because decodePresetRecord() returns its own error code next
  // to the record.
  Out out = refused<Out>(channel_->presetInfo(index));
  if (!out.ok()) return out;
  auto decoded = decodePresetRecord(index, replyData(out));
  // The decoder's code replaces the success code of the exchange. Whatever record it produced is
  // handed up beside that code, so test ok() before reading the value.
  out.errcode = decoded.errcode;
  out.value = std::move(decoded.record);
  return out;
}

SapiResult QrvProgrammer::setAutoOptionsFlash(std::uint8_t index,
                                              std::span<const std::uint8_t> bytes) {
  if (auto r = refuse(Guard::Connected)) return *r;
  return channel_->setAutoOptionsFlash(index, bytes);
}

SapiResult QrvProgrammer::setAutoOptionsFlash(std::uint8_t index, const ProductRequest& request,
                                              std::string_view name) {
  return setAutoOptionsFlash(index, encodePresetRequest(request, name));
}

SapiResult QrvProgrammer::clearPreset(std::uint8_t index) {
  if (auto r = refuse(Guard::Connected)) return *r;
  return channel_->clearPreset(index);
}

ValueResult<LogCount> QrvProgrammer::getLogCount() {
  if (auto r = refuse(Guard::Connected)) return refused<ValueResult<LogCount>>(*r);
  return decodeInto<ValueResult<LogCount>>(channel_->getLogCount(), decodeLogCount);
}

ValueResult<LogEntry> QrvProgrammer::getLog(std::uint32_t index,
                                            std::span<const std::uint8_t> support_tech) {
  if (auto r = refuse(Guard::Connected)) return refused<ValueResult<LogEntry>>(*r);
  // The mask, not the reply, decides whether the entry is decoded with a DSK. It therefore has to
  // describe the same programmer that the log is read from.
  const bool with_dsk = supportTechTest(support_tech, SUPPORT_TECH_NAMES_DSK);
  return decodeInto<ValueResult<LogEntry>>(
      channel_->getLog(index), [with_dsk](ByteView d) { return decodeLogEntry(d, with_dsk); });
}

SapiResult QrvProgrammer::getLogReset(double maximum_timeout) {
  if (auto r = refuse(Guard::Connected)) return *r;
  return channel_->getLogReset(maximum_timeout);
}

// Reads the key mask first and then one record per entry. The connection check is made inside the
// nested requests.
KeyListResult QrvProgrammer::getKeyIndexInfoAll() {
  auto mask = getStogareKeyMask();
  if (!mask.ok()) return refused<KeyListResult>(mask);
  KeyListResult out;
  // Gives the list a value before the loop, so a storage without keys yields an empty list rather
  // than no list.
  out.value.emplace();
  for (const std::uint32_t n : mask.value->entries()) {
    // Entries count from the mask's `min`: with min 5, entry 2 is read from storage index 7 but
    // listed as 2.
    auto key = getKeyIndexInfo(mask.value->min + n);
    // One unreadable key fails the whole request and drops the keys read so far, so a successful
    // list is complete.
    if (!key.ok()) return refused<KeyListResult>(key);
    out.value->push_back({n, *key.value});
  }
  // Moved only now, because the loop above still needs the mask.
  out.mask_dict = std::move(mask.value);
  return out;
}

ValueResult<FileList> QrvProgrammer::getStogareFileInfoAll() {
  auto mask = getStogareFileMask();
  if (!mask.ok()) return refused<ValueResult<FileList>>(mask);
  ValueResult<FileList> out;
  out.value.emplace();
  // FileList is itself an IndexMask; this copies the range and mask into it, and the loop then
  // adds the file records.
  static_cast<IndexMask&>(*out.value) = *mask.value;
  for (const std::uint32_t n : mask.value->entries()) {
    auto file = getFileInfo(mask.value->min + n);
    if (!file.ok()) return refused<ValueResult<FileList>>(file);
    // ok() guarantees that decodeInto() filled `slot`, so it can be dereferenced. The entry keeps
    // the relative number n, as in the key list.
    out.value->md.push_back({n, std::move(*file.slot)});
  }
  return out;
}

// ---- target ----

SapiResult QrvProgrammer::swdStart() {
  if (auto r = refuse(Guard::Connected)) return *r;
  return channel_->swdStart();
}

SapiResult QrvProgrammer::swdFullStop() {
  if (auto r = refuse(Guard::Connected)) return *r;
  return channel_->swdFullStop();
}

ValueResult<SwdConnectInfo> QrvProgrammer::swdConnect() {
  if (auto r = refuse(Guard::Connected)) return refused<ValueResult<SwdConnectInfo>>(*r);
  auto out = decodeInto<ValueResult<SwdConnectInfo>>(channel_->swdConnect(), decodeSwdConnect);
  // The flag needs a reply that also decoded, not merely a completed exchange. It opens the
  // requests behind Guard::Swd.
  if (out.ok()) swd_connected_ = true;
  return out;
}

// The second step of connecting, possible only after swdConnect(). Its success raises
// family_connected_, which swdChipLock() requires.
ValueResult<FamilyConnectInfo> QrvProgrammer::swdConnectFamily() {
  if (auto r = refuse(Guard::Swd)) return refused<ValueResult<FamilyConnectInfo>>(*r);
  auto out =
      decodeInto<ValueResult<FamilyConnectInfo>>(channel_->swdConnectFamily(), decodeFamilyConnect);
  if (out.ok()) {
    swd_connected_ = true;
    family_connected_ = true;
  }
  return out;
}

SapiResult QrvProgrammer::swdDisConnect() {
  if (auto r = refuse(Guard::Swd)) return *r;
  SapiResult r = channel_->swdDisConnect();
  // Cleared whatever the channel answered, so after a failed request too the target needs a new
  // swdConnect().
  swd_connected_ = false;
  return r;
}

ValueResult<std::uint32_t> QrvProgrammer::swdGetVersionSe() {
  if (auto r = refuse(Guard::Swd)) return refused<ValueResult<std::uint32_t>>(*r);
  return decodeInto<ValueResult<std::uint32_t>>(channel_->swdGetVersionSe(),
                                                exactLe<std::uint32_t>(4));
}

// Returns the programmer's status byte as it came, without turning it into a bool.
ValueResult<std::uint8_t> QrvProgrammer::isLocked() {
  if (auto r = refuse(Guard::Swd)) return refused<ValueResult<std::uint8_t>>(*r);
  return decodeInto<ValueResult<std::uint8_t>>(channel_->isLocked(), exactLe<std::uint8_t>(1));
}

SapiResult QrvProgrammer::swdChipHaltCore() {
  if (auto r = refuse(Guard::Swd)) return *r;
  return channel_->swdChipHaltCore();
}

SapiResult QrvProgrammer::swdChipResumeCore() {
  if (auto r = refuse(Guard::Swd)) return *r;
  return channel_->swdChipResumeCore();
}

SapiResult QrvProgrammer::swdChipReboot() {
  // The first request of the connection sequence: no SWD connection yet.
  if (auto r = refuse(Guard::Connected)) return *r;
  return channel_->swdChipReboot();
}

// Asks for less than swdChipLock(): a plain SWD connection is enough, and the family need not have
// been identified.
SapiResult QrvProgrammer::swdChipUnlock() {
  if (auto r = refuse(Guard::Swd)) return *r;
  return channel_->swdChipUnlock();
}

SapiResult QrvProgrammer::swdChipLock() {
  // The one request that demands the family step, so swdConnectFamily() must have succeeded
  // before.
  if (auto r = refuse(Guard::Family)) return *r;
  return channel_->swdChipLock();
}

ValueResult<Bytes> QrvProgrammer::swdRead(std::uint32_t addr, std::uint32_t length) {
  if (auto r = refuse(Guard::Swd)) return refused<ValueResult<Bytes>>(*r);
  return decodeInto<ValueResult<Bytes>>(channel_->swdRead(addr, length),
                                        [length](ByteView d) -> std::optional<Bytes> {
                                          // The reply must have exactly the requested length.
                                          // swdReadLoop() depends on this, as it advances by what
                                          // it asked for and not by what arrived.
                                          if (d.size() != length) return std::nullopt;
                                          return Bytes(d.begin(), d.end());
                                        });
}

// Sends one write request without splitting it; swdFlashWriteLoop() handles longer data.
SapiResult QrvProgrammer::swdFlashWrite(std::uint32_t addr, std::span<const std::uint8_t> bytes) {
  if (auto r = refuse(Guard::Swd)) return *r;
  return channel_->swdFlashWrite(addr, bytes);
}

ValueResult<std::uint32_t> QrvProgrammer::swdFlashCrc32(std::uint32_t addr, std::uint32_t length) {
  if (auto r = refuse(Guard::Swd)) return refused<ValueResult<std::uint32_t>>(*r);
  return decodeInto<ValueResult<std::uint32_t>>(channel_->swdFlashCrc32(addr, length),
                                                exactLe<std::uint32_t>(4));
}

SapiResult QrvProgrammer::swdPageErase(std::uint32_t addr, std::uint32_t length) {
  if (auto r = refuse(Guard::Swd)) return *r;
  return channel_->swdPageErase(addr, length);
}

SapiResult QrvProgrammer::swdChipMassErase() {
  if (auto r = refuse(Guard::Swd)) return *r;
  return channel_->swdChipMassErase();
}

// Reads a range in pieces of at most MAX_SEND_DATA_EXT and joins them in address order. A length
// of 0 returns an empty value without contacting the programmer or checking the connection.
ValueResult<Bytes> QrvProgrammer::swdReadLoop(std::uint32_t addr, std::uint32_t length,
                                              const TransferProgress& progress) {
  ValueResult<Bytes> out;
  out.value.emplace();
  out.value->reserve(length);
  std::uint32_t done = 0;
  while (done < length) {
    // Never more than what is left, so `done` ends exactly at `length` and cannot run past it.
    const auto chunk =
        static_cast<std::uint32_t>(std::min<std::size_t>(MAX_SEND_DATA_EXT, length - done));
    auto part = swdRead(addr + done, chunk);
    // Returns the failed piece's own result; the bytes collected before it are dropped, so a
    // caller never gets a partial read marked as good.
    if (!part.ok()) return part;
    out.value->insert(out.value->end(), part.value->begin(), part.value->end());
    done += chunk;
    if (progress) progress(done, length);
  }
  return out;
}

// Issues write requests only. Erasing is a separate step, through swdPageErase() or
// swdChipMassErase(), and belongs to the caller.
SapiResult QrvProgrammer::swdFlashWriteLoop(std::uint32_t addr, std::span<const std::uint8_t> bytes,
                                            const TransferProgress& progress) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const std::size_t chunk = std::min(MAX_SEND_DATA_EXT, bytes.size() - done);
    SapiResult part =
        swdFlashWrite(addr + static_cast<std::uint32_t>(done), bytes.subspan(done, chunk));
    // Earlier pieces are already written at this point, so a failure can leave the range partly
    // programmed. The progress callback last reported how far it got.
    if (!part.ok()) return part;
    done += chunk;
    if (progress) progress(done, bytes.size());
  }
  return SapiResult{};
}

SapiResult QrvProgrammer::setBootloaderMode() {
  if (auto r = refuse(Guard::Connected)) return *r;
  return channel_->setBootloaderMode();
}

// Sends the whole request and waits for the report in one call. It checks only the programmer
// connection, so swdConnect() is not a precondition here.
FlashUploadResult QrvProgrammer::flashAppUpload(const FlashRequest& request,
                                                double maximum_timeout) {
  if (auto r = refuse(Guard::Connected)) return refused<FlashUploadResult>(*r);
  // The request knows whether a DSK was asked for; the decoder needs this to read the report.
  const bool dsk = request.dsk;
  return decodeInto<FlashUploadResult>(
      channel_->flashAppUpload(request.send_array, maximum_timeout),
      [dsk](ByteView d) { return decodeFlashResult(d, dsk); });
}

// Only starts the flashing. Keep the returned result and hand it to flashAppUploadAsyncWait() with
// the same request, whose dsk flag is needed to decode the report.
SapiResult QrvProgrammer::flashAppUploadAsync(const FlashRequest& request) {
  if (auto r = refuse(Guard::Connected)) return *r;
  return channel_->flashAppUploadAsync(request.send_array);
}

FlashUploadResult QrvProgrammer::flashAppUploadAsyncWait(const FlashRequest& request,
                                                         const SapiResult& started,
                                                         double timeout) {
  if (auto r = refuse(Guard::Connected)) return refused<FlashUploadResult>(*r);
  SapiResult report = channel_->flashAppUploadAsyncWait(started, timeout);
  // This case has to be separated first, because decodeInto() returns a failed result undecoded
  // and the flash details would be lost.
  if (!flashedButLogFailed(report)) {
    return decodeInto<FlashUploadResult>(
        std::move(report), [&](ByteView d) { return decodeFlashResult(d, request.dsk); });
  }
  // The device was flashed; only the log entry failed. Keep the failure code
  // and still hand up what was flashed.
  FlashUploadResult out = refused<FlashUploadResult>(report);
  // If the report does not decode, `info` stays without a value while the failure code is kept.
  // Callers therefore test `info` on its own in this case.
  out.info = decodeFlashResult(replyData(report), request.dsk);
  return out;
}

// Starts the slot write and returns at once with the result that flasWriteSlotAsyncWait() takes as
// `started`.
SapiResult QrvProgrammer::flasWriteSlotAsync(std::uint32_t index) {
  if (auto r = refuse(Guard::Connected)) return *r;
  return channel_->flasWriteSlotAsync(index);
}

// Passes the final report on undecoded, so there is no separate treatment of a failed log entry as
// in flashAppUploadAsyncWait().
SapiResult QrvProgrammer::flasWriteSlotAsyncWait(const SapiResult& started, double timeout) {
  if (auto r = refuse(Guard::Connected)) return *r;
  return channel_->flasWriteSlotAsyncWait(started, timeout);
}

// The UART requests check the programmer connection only, so they can be used without
// swdConnect().
SapiResult QrvProgrammer::swdUartStart(std::uint32_t baudrate, bool dtr) {
  if (auto r = refuse(Guard::Connected)) return *r;
  return channel_->swdUartStart(baudrate, dtr);
}

SapiResult QrvProgrammer::swdUartWrite(std::span<const std::uint8_t> bytes) {
  if (auto r = refuse(Guard::Connected)) return *r;
  return channel_->swdUartWrite(bytes);
}

// Received bytes stay in the raw `data` of the result, which may be absent; test it before use.
SapiResult QrvProgrammer::swdUartRead(double timeout) {
  if (auto r = refuse(Guard::Connected)) return *r;
  return channel_->swdUartRead(timeout);
}

}  // namespace qrv

// Data-file and index-file functions.
//
//   function              reads                                     sets (after stat)
//   CreateData            mlx_CDP.filename, noFields, FD.n.*, fileID -
//   OpenData              mlx_OP.filename, asMode                   mlx_OP.handle (before stat)
//   OpenIndex             mlx_OP.filename, asMode, xbLink           mlx_OP.handle (before stat)
//   Close/Read/Flush/Zap  mlx_HP.handle                             -
//   StatData              mlx_SDP.handle                            every other SDP field
//   StatIndex             mlx_SIP.handle                            handle, every other SIP field
//   CreateIndex           mlx_CIP.filename ... nodeSize             -
//   GetDescriptor         mlx_DP.handle, fieldNumber (FD.fieldName) fieldNumber, fieldOffset, FD.*
//
// A failed StatData or StatIndex sets only stat.
#include <cstdio>
#include <cstring>
#include <string>

#include "rexx/handlers.h"
#include "rexx/marshal.h"

namespace marlix::rexx {
namespace {

// Used in both directions: the length StatIndex reports a table with, and the one non-zero length
// CreateIndex accepts.
constexpr size_t kCollateTableSize = 256;
// This limit and kMaxAltFieldLength are the largest values of the FD members they guard (uint8_t
// and uint16_t). Raising either would let the casts in ReadDescriptor drop high bits without any
// error.
constexpr uint32_t kMaxFieldLen = 255;
constexpr uint32_t kMaxFieldDC = 17;
constexpr uint32_t kMaxAltFieldLength = 65535;

// Reads descriptor n of CreateData into `fd`; false when a variable is
// missing or refused.
bool ReadDescriptor(uint32_t n, FD *fd) {
  // The descriptor number becomes part of the stem, so n = 3 reads mlx_CDP.FD.3.fieldName and so
  // on. This StemVars is separate from the caller's, which is why a failure here must travel back
  // through the return value.
  StemVars vars("mlx_CDP.FD." + std::to_string(n) + ".");
  size_t name_length = 0;
  size_t type_length = 0;
  uint32_t field_len = 0;
  uint32_t field_dc = 0;
  uint32_t alt_length = 0;
  bool alt_present = false;
  (void)vars.Text("fieldName", fd->fieldName, sizeof fd->fieldName - 1, &name_length);
  (void)vars.Text("fieldType", &fd->fieldType, 1, &type_length);
  (void)vars.Number("fieldLen", &field_len);
  (void)vars.Number("fieldDC", &field_dc);
  (void)vars.OptionalNumber("altFieldLength", &alt_length, &alt_present);
  // The reads above are checked together here, before any number is stored in fd. The lengths
  // catch a variable that exists but is empty.
  if (!vars.ok() || name_length == 0 || type_length == 0) return false;
  if (field_len > kMaxFieldLen || field_dc > kMaxFieldDC) return false;
  // An altFieldLength that is given must fit 16 bits and may be 0 only beside a non-zero fieldLen:
  // 0 with fieldLen 10 passes, 0 with fieldLen 0 is refused. When it is absent neither test
  // applies, so a fieldLen of 0 is then accepted.
  if (alt_present && (alt_length > kMaxAltFieldLength || (alt_length == 0 && field_len == 0))) return false;
  fd->fieldLen = static_cast<uint8_t>(field_len);
  fd->fieldDC = static_cast<uint8_t>(field_dc);
  fd->altFieldLength = static_cast<uint16_t>(alt_length);
  return true;
}

// "7 Mar 1996" from year * 65536 + month * 256 + day; the empty text for a
// header that was never dated (year 2000, month 0, day 0).
std::string DateText(uint32_t packed) {
  // Indexed directly by month number, so entry 0 must stay in place to keep January at 1.
  static constexpr const char *kMonths[] = {"Nul", "Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // For example 130810631 is 1996 * 65536 + 3 * 256 + 7: the upper 16 bits give 1996, the next
  // byte 3 and the lowest byte 7, which prints as "7 Mar 1996".
  uint32_t year = packed >> 16;
  uint32_t month = (packed >> 8) & 0xFF;
  uint32_t day = packed & 0xFF;
  // Only this exact combination counts as undated. Year 1999 with month 0 and day 0 still prints,
  // as "0 Nul 1999".
  if (year == 2000 && month == 0 && day == 0) return {};
  // A month a damaged header could hold beyond 12 is shown as "Nul".
  const char *month_name = month <= 12 ? kMonths[month] : kMonths[0];
  // The masks bound the text: at most 3 digits of day, 3 letters, 5 digits of year and two spaces,
  // 13 characters and the closing zero.
  char text[32];
  std::snprintf(text, sizeof text, "%u %s %04u", day, month_name, year);
  return text;
}

}  // namespace

// Turns the numbered descriptor stems into one contiguous FD array and passes it to the engine
// with the file name. Nothing reaches the engine until every input has been read and accepted.
int32_t HandleCreateData(uint32_t code) {
  Blocks blocks;
  StemVars cdp("mlx_CDP.");
  CDP pack{};
  char filename[kNameCapacity + 1] = {};
  uint32_t no_fields = 0;
  (void)cdp.Text("filename", filename, kNameCapacity);
  (void)cdp.Number("noFields", &no_fields);
  if (!cdp.ok()) return Fail(blocks);
  // Keeps the low byte of the count, so 300 becomes 44 and 256 becomes 0. This also bounds the
  // allocation below to 256 descriptors.
  no_fields %= 256;
  int32_t error = 0;
  // The extra element gives descriptor 1 a place to go when the count is 0.
  FD *fields = static_cast<FD *>(blocks.Allocate((no_fields + 1) * sizeof(FD), &error));
  // Unlike refused input, a failed allocation does not go through Fail: its code becomes both stat
  // and the result.
  if (fields == nullptr) {
    (void)cdp.SetNumber("stat", error);
    return error;
  }
  // Descriptor 1 is read even when there are no fields, so that the engine
  // always sees a described first field.
  uint32_t to_read = no_fields == 0 ? 1 : no_fields;
  // Stem numbers start at 1 and the array at 0, so mlx_CDP.FD.1. fills fields[0].
  for (uint32_t n = 1; n <= to_read; ++n) {
    if (!ReadDescriptor(n, &fields[n - 1])) return Fail(blocks);
  }
  (void)cdp.Number("fileID", &pack.fileID);
  // A second check is needed because fileID is read after the first one, following the
  // descriptors.
  if (!cdp.ok()) return Fail(blocks);
  pack.filename = filename;
  // The engine gets the reduced count, which stays 0 even though one descriptor was read.
  pack.noFields = no_fields;
  pack.fieldListPtr = fields;
  int32_t rc = CallEngine(cdp, pack, code);
  (void)cdp.SetNumber("stat", pack.stat);
  return rc;
}

// Serves OpenData and OpenIndex, which differ in the input xbLink and in the code passed on. The
// handle is written back whatever stat says, so a script has to look at stat before using it.
int32_t HandleOpen(uint32_t code) {
  Blocks blocks;
  StemVars op("mlx_OP.");
  OP pack{};
  char filename[kNameCapacity + 1] = {};
  (void)op.Text("filename", filename, kNameCapacity);
  (void)op.Number("asMode", &pack.asMode);
  if (code == OPEN_INDEX_XB) (void)op.Number("xbLink", &pack.xbLink);
  if (!op.ok()) return Fail(blocks);
  pack.filename = filename;
  int32_t rc = CallEngine(op, pack, code);
  (void)op.SetNumber("handle", pack.handle);
  (void)op.SetNumber("stat", pack.stat);
  return rc;
}

// The functions served here share one input and one output; the code alone tells the engine which
// operation to run.
int32_t HandleHandlePack(uint32_t code) {
  Blocks blocks;
  StemVars hp("mlx_HP.");
  HP pack{};
  (void)hp.Number("handle", &pack.handle);
  if (!hp.ok()) return Fail(blocks);
  int32_t rc = CallEngine(hp, pack, code);
  (void)hp.SetNumber("stat", pack.stat);
  return rc;
}

int32_t HandleStatData(uint32_t code) {
  Blocks blocks;
  StemVars sdp("mlx_SDP.");
  SDP pack{};
  (void)sdp.Number("handle", &pack.handle);
  if (!sdp.ok()) return Fail(blocks);
  int32_t rc = CallEngine(sdp, pack, code);
  (void)sdp.SetNumber("stat", pack.stat);
  // Leaving here keeps the stem's other variables as they were, so after a failure they may still
  // hold values from an earlier call.
  if (pack.stat != 0) return rc;
  (void)sdp.SetNumber("fileType", pack.fileType);
  (void)sdp.SetNumber("flags", pack.flags);
  (void)sdp.SetNumber("progress", pack.progress);
  (void)sdp.SetNumber("morePtr", pack.morePtr);
  (void)sdp.SetNumber("fields", pack.fields);
  (void)sdp.SetNumber("asMode", pack.asMode);
  (void)sdp.SetCString("filename", pack.filename, kStatTextMax);
  (void)sdp.SetNumber("fileID", pack.fileID);
  // Kept in a named string because the next call takes a pointer and a length; an undated header
  // gives length 0.
  std::string date = DateText(pack.lastUpdate);
  (void)sdp.SetText("lastUpdate", date.data(), date.size());
  (void)sdp.SetNumber("records", pack.records);
  (void)sdp.SetNumber("recordLength", pack.recordLength);
  (void)sdp.SetNumber("xactionFlag", pack.xactionFlag);
  (void)sdp.SetNumber("encryptFlag", pack.encryptFlag);
  (void)sdp.SetWideNumber("herePtr", reinterpret_cast<uintptr_t>(pack.herePtr));
  (void)sdp.SetNumber("memoHandle", pack.memoHandle);
  (void)sdp.SetNumber("memoBlockSize", pack.memoBlockSize);
  (void)sdp.SetNumber("memoFlags", pack.memoFlags);
  (void)sdp.SetNumber("memoLastRecord", pack.memoLastRecord);
  (void)sdp.SetNumber("memoLastSize", pack.memoLastSize);
  (void)sdp.SetNumber("lockCount", pack.lockCount);
  return rc;
}

// The engine's key and collateTable pointers may be null and are then reported with length 0. The
// key is cut to KeyBytes, so a reported keyLength of 100 yields 64 bytes, while the keyLength
// variable still shows 100.
int32_t HandleStatIndex(uint32_t code) {
  Blocks blocks;
  StemVars sip("mlx_SIP.");
  SIP pack{};
  (void)sip.Number("handle", &pack.handle);
  if (!sip.ok()) return Fail(blocks);
  int32_t rc = CallEngine(sip, pack, code);
  (void)sip.SetNumber("stat", pack.stat);
  // As in HandleStatData, a non-zero stat leaves all the later variables untouched.
  if (pack.stat != 0) return rc;
  (void)sip.SetNumber("handle", pack.handle);
  (void)sip.SetNumber("fileType", pack.fileType);
  (void)sip.SetNumber("flags", pack.flags);
  (void)sip.SetNumber("progress", pack.progress);
  (void)sip.SetNumber("morePtr", pack.morePtr);
  (void)sip.SetNumber("xbLink", pack.xbLink);
  (void)sip.SetNumber("asMode", pack.asMode);
  (void)sip.SetCString("filename", pack.filename, kStatTextMax);
  (void)sip.SetText("fileID", &pack.fileID, sizeof pack.fileID);
  (void)sip.SetCString("keyExp", pack.keyExp, kStatTextMax);
  (void)sip.SetNumber("keys", pack.keys);
  (void)sip.SetNumber("keyLength", pack.keyLength);
  (void)sip.SetNumber("keyRecNo", pack.keyRecNo);
  (void)sip.SetText("key", pack.key, pack.key ? KeyBytes(pack) : 0);
  (void)sip.SetWideNumber("herePtr", reinterpret_cast<uintptr_t>(pack.herePtr));
  (void)sip.SetNumber("codePage", pack.codePage);
  (void)sip.SetNumber("countryCode", pack.countryCode);
  (void)sip.SetText("collateTable", pack.collateTable, pack.collateTable ? kCollateTableSize : 0);
  (void)sip.SetNumber("nodeSize", pack.nodeSize);
  (void)sip.SetNumber("sortFunction", pack.sortFunction);
  (void)sip.SetNumber("lockCount", pack.lockCount);
  return rc;
}

int32_t HandleCreateIndex(uint32_t code) {
  Blocks blocks;
  StemVars cip("mlx_CIP.");
  CIP pack{};
  char filename[kNameCapacity + 1] = {};
  char key_exp[kKeyExpCapacity + 1] = {};
  // Raw bytes rather than text, so there is no additional byte for a closing zero as in the two
  // buffers above.
  uint8_t collate[kCollateTableSize] = {};
  size_t collate_length = 0;
  (void)cip.Text("filename", filename, kNameCapacity);
  (void)cip.Text("keyExp", key_exp, kKeyExpCapacity);
  (void)cip.Number("xbLink", &pack.xbLink);
  (void)cip.Number("sortFunction", &pack.sortFunction);
  (void)cip.Number("codePage", &pack.codePage);
  // The CreateIndexPack's country code has always been spelled so in scripts.
  (void)cip.Number("countrCode", &pack.countryCode);
  (void)cip.Text("collateTable", collate, kCollateTableSize, &collate_length);
  (void)cip.Number("nodeSize", &pack.nodeSize);
  // An empty table means "take the system's"; a table is 256 bytes exactly.
  if (!cip.ok() || (collate_length != 0 && collate_length != kCollateTableSize)) return Fail(blocks);
  pack.filename = filename;
  pack.keyExp = key_exp;
  // The length decides, not the contents: passing collate after an empty input would hand the
  // engine a table of 256 zeros instead of no table.
  pack.collateTable = collate_length ? collate : nullptr;
  int32_t rc = CallEngine(cip, pack, code);
  (void)cip.SetNumber("stat", pack.stat);
  return rc;
}

// Looks a field up by number or, when fieldNumber is 0, by the name in FD.fieldName. The pack's FD
// serves as input for the name and as output for the descriptor.
int32_t HandleGetDescriptor(uint32_t code) {
  Blocks blocks;
  StemVars dp("mlx_DP.");
  DP pack{};
  (void)dp.Number("handle", &pack.handle);
  (void)dp.Number("fieldNumber", &pack.fieldNumber);
  // Testing ok() first keeps a failed read of fieldNumber from being taken for a request by name.
  if (dp.ok() && pack.fieldNumber == 0) {
    // The name goes into the name and type bytes, cleared first.
    std::memset(pack.FD.fieldName, 0, sizeof pack.FD.fieldName);
    pack.FD.fieldType = 0;
    (void)dp.Text("FD.fieldName", pack.FD.fieldName, sizeof pack.FD.fieldName - 1);
  }
  if (!dp.ok()) return Fail(blocks);
  // Unlike the two Stat handlers there is no early return on a non-zero stat: the descriptor
  // variables are then set from whatever the pack holds.
  int32_t rc = CallEngine(dp, pack, code);
  (void)dp.SetNumber("stat", pack.stat);
  (void)dp.SetNumber("fieldNumber", pack.fieldNumber);
  (void)dp.SetNumber("fieldOffset", pack.fieldOffset);
  (void)dp.SetCString("FD.fieldName", pack.FD.fieldName, sizeof pack.FD.fieldName - 1);
  (void)dp.SetText("FD.fieldType", &pack.FD.fieldType, 1);
  (void)dp.SetNumber("FD.fieldDA", pack.FD.fieldDA);
  (void)dp.SetNumber("FD.fieldLen", static_cast<uint32_t>(pack.FD.fieldLen));
  (void)dp.SetNumber("FD.fieldDC", static_cast<uint32_t>(pack.FD.fieldDC));
  (void)dp.SetNumber("FD.altFieldLength", static_cast<uint32_t>(pack.FD.altFieldLength));
  return rc;
}

}  // namespace marlix::rexx

// Data files: the bytes CreateData writes, what OpenData accepts and refuses,
// the header image as the authority while a file is open, header writes,
// copies and zaps, descriptor lookup, and closing (also by Exit).
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "engine/core/engine_state.h"
#include "engine/util/byte_order.h"
#include "marlix.h"
#include "support/data_checks.h"
#include "support/fault_loop.h"

namespace marlix::test {
namespace {

using Bytes = std::vector<uint8_t>;

// The date bytes a header write stores today.
Bytes Today() {
  // localtime_r counts years from 1900 and months from 0. 31 May 2026 therefore becomes 126, 5,
  // 31: the year is stored as it comes and the month needs the added 1.
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return {static_cast<uint8_t>(tm.tm_year), static_cast<uint8_t>(tm.tm_mon + 1), static_cast<uint8_t>(tm.tm_mday)};
}

// The file CreateData writes for one character field NAME of length 10.
Bytes NewOneFieldFile() {
  // The 66 bytes are a 32-byte header, one 32-byte descriptor, the 0x0D that ends the descriptor
  // list and the 0x1A end byte. The date and record count stay zero in a new file.
  Bytes b(66, 0);
  b[0] = 0x03;
  // Header length 65 (32 + 32 + 1) is also the offset of the first record. Record length 11 is one
  // deletion flag byte plus the ten of NAME. Both are 16-bit little-endian.
  Put16Le(b, 8, 65);
  Put16Le(b, 10, 11);
  std::memcpy(&b[32], "NAME", 4);
  // Descriptor positions are relative to 32, so the type sits at descriptor offset 11 and the
  // field length at offset 16.
  b[43] = 'C';
  b[48] = 10;
  b[64] = 0x0D;
  b[65] = 0x1A;
  return b;
}

// Fills a cleared DP and asks for one field. A nonzero number selects by position, counted from 1;
// callers pass 0 together with a name to search by name. The result and the field data come back
// in the same DP.
int32_t Descriptor(uint32_t handle, uint32_t number, const char *name, DP *dp) {
  *dp = DP{};
  dp->func = GET_DESCRIPTOR_XB;
  dp->handle = handle;
  dp->fieldNumber = number;
  // strncpy pads a short name with zeros and leaves a name that fills the array unterminated.
  if (name != nullptr) std::strncpy(dp->FD.fieldName, name, sizeof dp->FD.fieldName);
  return MARLIX(dp);
}

using DataFileFormatTest = DataFileTest;

// The name and type are passed in lower case, yet the expected bytes hold NAME and C, so this also
// pins the upper-casing done by CreateData.
TEST_F(DataFileFormatTest, NewOneFieldFileIsSixtySixGoldenBytes) {
  ASSERT_EQ(CreateData("ONE.DBF", {Field("name", 'c', 10)}), 0);
  EXPECT_EQ(ReadFileBytes("ONE.DBF"), NewOneFieldFile());
}

// Walks one file through add, flush, second add, debump, zap and close, comparing the whole file
// after nearly each step. The expected images build on one another, so the order of the steps
// matters.
TEST_F(DataFileFormatTest, HeaderWritesKeepTheFileInStepGoldenBytes) {
  uint32_t h = CreateAndOpen("ONE.DBF", {Field("NAME", 'C', 10)});
  // Header writes happen on 31 May 2026.
  FaultServices::Instance().Install({VECTOR_GET_DATE_TIME});
  // The fixed date packs the year in the low 16 bits, the month in the next 8 and the day in the
  // top 8. Pinning it keeps the comparison independent of the clock.
  FaultServices::Instance().FixDateTime(0, 2026u | 5u << 16 | 31u << 24, 0);
  const Bytes today = {126, 5, 31};
  Bytes want = NewOneFieldFile();

  // AddRecord writes over the end byte and leaves the header alone.
  std::string rec = " ALPHA     ";
  int32_t rec_no = 0;
  ASSERT_EQ(RecordCall(ADD_RECORD_XB, h, &rec_no, rec.data()), 0);
  Bytes added = want;
  // Cutting to 65 drops the 0x1A, because the first record starts exactly where the end byte was.
  // The file is then 65 + 11 = 76 bytes with no end byte until the header is flushed.
  added.resize(65);
  added.insert(added.end(), rec.begin(), rec.end());
  EXPECT_EQ(ReadFileBytes("ONE.DBF"), added);

  // FlushDataHeader: date, count, end byte behind the record.
  ASSERT_EQ(HandleCall(FLUSH_DATA_HEADER_XB, h), 0);
  Bytes flushed = added;
  flushed[1] = today[0], flushed[2] = today[1], flushed[3] = today[2];
  // The count is a 32-bit little-endian value at offset 4. With the end byte appended below, the
  // flushed file is 77 bytes long.
  Put32Le(flushed, 4, 1);
  flushed.push_back(0x1A);
  EXPECT_EQ(ReadFileBytes("ONE.DBF"), flushed);

  // A second record, then DebumpRecord of it: back to the flushed bytes.
  std::string rec2 = " BETA      ";
  ASSERT_EQ(RecordCall(ADD_RECORD_XB, h, &rec_no, rec2.data()), 0);
  ASSERT_EQ(rec_no, 2);
  // Record 2 occupies bytes 76 to 86. Getting back to the 77-byte image means the debump has cut
  // that record, restored the count to 1 and written the end byte again, with no separate flush.
  ASSERT_EQ(RecordCall(DEBUMP_RECORD_XB, h, &rec_no, nullptr), 0);
  EXPECT_EQ(ReadFileBytes("ONE.DBF"), flushed);

  // ZapDataHeader: header and end byte only, dated today.
  ASSERT_EQ(HandleCall(ZAP_DATA_HEADER_XB, h), 0);
  // Starts again from the 66-byte new file, because a zap leaves no trace of the earlier records;
  // only the three date bytes differ.
  Bytes zapped = want;
  zapped[1] = today[0], zapped[2] = today[1], zapped[3] = today[2];
  EXPECT_EQ(ReadFileBytes("ONE.DBF"), zapped);
  EXPECT_EQ(CloseData(h), 0);
  // The zap already wrote the header, so closing must leave the bytes as they are.
  EXPECT_EQ(ReadFileBytes("ONE.DBF"), zapped);
}

// A field too long for the one-byte length gives 0 there and its size in altFieldLength. The
// record is then 1 + 300 + 5 = 306 bytes, and NEXT starts at 1 + 300 = 301.
TEST_F(DataFileFormatTest, AltFieldLengthCountsWhenFieldLenIsZero) {
  uint32_t h = CreateAndOpen("ALT.DBF", {Field("LONG", 'C', 0, 0, 300), Field("NEXT", 'N', 5, 2)});
  SDP sdp;
  ASSERT_EQ(StatData(h, &sdp), 0);
  EXPECT_EQ(sdp.recordLength, 306u);
  DP dp;
  ASSERT_EQ(Descriptor(h, 2, nullptr, &dp), 0);
  EXPECT_EQ(dp.fieldOffset, 301u);
  EXPECT_EQ(dp.FD.fieldLen, 5);
  EXPECT_EQ(dp.FD.fieldDC, 2);
  ASSERT_EQ(Descriptor(h, 1, nullptr, &dp), 0);
  EXPECT_EQ(dp.fieldOffset, 1u);
  // The descriptor is handed back as stored: the zero length is not replaced by the effective 300,
  // so a caller has to look at both members.
  EXPECT_EQ(dp.FD.fieldLen, 0);
  EXPECT_EQ(dp.FD.altFieldLength, 300);
  EXPECT_EQ(CloseData(h), 0);
}

// The allowed range is 1 to 1024 fields. The test tries one above, none at all and then exactly
// the maximum.
TEST_F(DataFileFormatTest, FieldCountLimits) {
  std::vector<FD> fields;
  for (int i = 0; i < 1025; ++i) fields.push_back(Field(("F" + std::to_string(i)).c_str(), 'C', 1));
  EXPECT_EQ(CreateData("MANY.DBF", fields), MLX_FIELD_OUT_OF_RANGE);
  EXPECT_EQ(CreateData("NONE.DBF", {}), MLX_FIELD_OUT_OF_RANGE);

  // Dropping the last of 1025 entries leaves F0 to F1023, the largest accepted list.
  fields.pop_back();
  ASSERT_EQ(CreateData("MAX.DBF", fields), 0);
  // 32 header bytes, 1024 descriptors of 32 bytes, the 0x0D and the end byte give 32802.
  EXPECT_EQ(FileLength("MAX.DBF"), 32u * 1024 + 34);
  uint32_t h = 0;
  ASSERT_EQ(OpenData("MAX.DBF", &h), 0);
  SDP sdp;
  ASSERT_EQ(StatData(h, &sdp), 0);
  EXPECT_EQ(sdp.fields, 1024u);
  EXPECT_EQ(sdp.recordLength, 1025u);
  DP dp;
  // Names count from 0 but field numbers from 1, so F1023 is field 1024. With one-byte fields
  // behind the flag byte, its offset equals its number.
  ASSERT_EQ(Descriptor(h, 0, "F1023", &dp), 0);
  EXPECT_EQ(dp.fieldNumber, 1024u);
  EXPECT_EQ(dp.fieldOffset, 1024u);
  EXPECT_EQ(Descriptor(h, 1025, nullptr, &dp), MLX_FIELD_OUT_OF_RANGE);
  EXPECT_EQ(CloseData(h), 0);
}

TEST_F(DataFileFormatTest, CreateDataRefusesBadDescriptors) {
  // A name filling all 11 bytes: names before it are already upper-cased.
  std::vector<FD> fields = {Field("first", 'C', 1), Field("second", 'C', 1)};
  std::memset(fields[1].fieldName, 'X', 11);
  // The call goes straight to MARLIX with the address of this array, so that the names changed in
  // place can be examined afterwards.
  CDP cdp{};
  cdp.func = CREATE_DATA_XB;
  cdp.filename = "BAD.DBF";
  cdp.noFields = 2;
  cdp.fieldListPtr = fields.data();
  EXPECT_EQ(MARLIX(&cdp), MLX_FIELD_NAME_UNTERMINATED);
  EXPECT_STREQ(fields[0].fieldName, "FIRST");
  EXPECT_FALSE(std::filesystem::exists("BAD.DBF"));

  // 258 fields of 255 bytes: 65791 bytes per record.
  std::vector<FD> wide;
  for (int i = 0; i < 258; ++i) wide.push_back(Field(("W" + std::to_string(i)).c_str(), 'C', 255));
  // 258 * 255 + 1 is above 65535, the largest value the 16-bit record length in the header can
  // hold. The refusal comes before a file is created.
  EXPECT_EQ(CreateData("WIDE.DBF", wide), MLX_RECORD_TOO_LONG);
  EXPECT_FALSE(std::filesystem::exists("WIDE.DBF"));

  // The array still contains the unterminated name, so getting the parameter code here shows that
  // the filename is checked before the descriptors.
  cdp.filename = nullptr;
  EXPECT_EQ(MARLIX(&cdp), MLX_OS_INVALID_PARAMETER);
}

TEST_F(DataFileFormatTest, CreateDataNormalisesNamesInTheCallersArray) {
  std::vector<FD> fields = {Field("ab", 'n', 4, 1)};
  // Garbage behind the terminator is cleared, the reserved bytes are kept.
  fields[0].fieldName[5] = 'z';
  // Distinct bytes reveal the order on disk: the value is stored little-endian at descriptor
  // offset 12, so 0x44 lands at file byte 44 and 0x11 at byte 47.
  fields[0].fieldDA = 0x11223344;
  fields[0].reserved[3] = 0x77;
  CDP cdp{};
  cdp.func = CREATE_DATA_XB;
  cdp.filename = "NORM.DBF";
  cdp.noFields = 1;
  cdp.fieldListPtr = fields.data();
  ASSERT_EQ(MARLIX(&cdp), 0);
  EXPECT_EQ(std::memcmp(fields[0].fieldName, "AB\0\0\0\0\0\0\0\0\0", 11), 0);
  Bytes b = ReadFileBytes("NORM.DBF");
  EXPECT_EQ(std::memcmp(&b[32], "AB\0\0\0\0\0\0\0\0\0", 11), 0);
  EXPECT_EQ(b[43], 'N');
  EXPECT_EQ(b[44], 0x44);
  EXPECT_EQ(b[47], 0x11);
  // The reserved area begins at descriptor offset 20, which puts reserved[3] at 32 + 23 = 55.
  EXPECT_EQ(b[55], 0x77);
}

TEST_F(DataFileFormatTest, CreateDataNeverReplacesAFile) {
  ASSERT_EQ(CreateData("ONE.DBF", {Field("NAME", 'C', 10)}), 0);
  Bytes before = ReadFileBytes("ONE.DBF");
  // The second call describes a different layout, so an overwrite could not go unnoticed in the
  // byte comparison that follows.
  EXPECT_EQ(CreateData("ONE.DBF", {Field("OTHER", 'N', 3)}), MLX_OS_FILE_EXISTS);
  EXPECT_EQ(ReadFileBytes("ONE.DBF"), before);
}

// Damaged files are refused with a clear code and leave nothing open.
TEST_F(DataFileFormatTest, OpenDataRefusesDamagedHeaders) {
  // Each case starts from the good 66-byte file, changes at most one header length and then cuts
  // it. The field count follows from the header length: (65 - 33) / 32 = 1, 33 gives 0, and 32 *
  // 1025 + 33 gives 1025.
  struct Case {
    const char *what;
    size_t length;      // bytes kept of a good one-field file
    int header_length;  // -1 = as created
    int record_length;  // -1 = as created
    int32_t expected;
  };
  const Case cases[] = {
      {"empty file", 0, -1, -1, MLX_OS_HANDLE_EOF},
      {"short header", 20, -1, -1, MLX_OS_HANDLE_EOF},
      {"header only, no descriptors", 40, -1, -1, MLX_OS_HANDLE_EOF},
      {"header length 33: no fields", 66, 33, -1, MLX_FIELD_OUT_OF_RANGE},
      {"header length 0", 66, 0, -1, MLX_FIELD_OUT_OF_RANGE},
      {"header length for 1025 fields", 66, 32 * 1025 + 33, -1, MLX_FIELD_OUT_OF_RANGE},
      {"record length shorter than the fields", 66, -1, 5, MLX_RECORD_TOO_LONG},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Bytes b = NewOneFieldFile();
    // The lengths are patched before the cut, since the short cases no longer have bytes 8 to 11
    // to write to.
    if (c.header_length >= 0) Put16Le(b, 8, c.header_length);
    if (c.record_length >= 0) Put16Le(b, 10, c.record_length);
    b.resize(c.length);
    WriteFileBytes("BAD.DBF", b);
    // Starting from a nonzero value proves that a refused open resets the handle to 0 and does not
    // merely leave it alone.
    uint32_t h = 0xDEAD;
    EXPECT_EQ(OpenData("BAD.DBF", &h), c.expected);
    EXPECT_EQ(h, 0u);  // no handle reported
  }
  // Nothing was left registered: a good file still opens and closes.
  uint32_t h = CreateAndOpen("GOOD.DBF", {Field("A", 'C', 1)});
  EXPECT_EQ(CloseData(h), 0);
}

// A header whose record length is 0 opens; every function that would place
// a record refuses it with 8606, and a header write stops after writing the
// 32 header bytes (dated) with the dirty bit still set.
TEST_F(DataFileFormatTest, RecordLengthZeroIsRefusedByTheRecordFunctions) {
  Bytes b = NewOneFieldFile();
  Put32Le(b, 4, 2);  // two records claimed
  Put16Le(b, 10, 0);
  b.resize(65);
  // 22 blanks stand for two 11-byte records, so the file agrees with the claimed count and only
  // the record length is wrong. The total is 65 + 22 + 1 = 88 bytes.
  b.insert(b.end(), 22, ' ');
  b.push_back(0x1A);
  WriteFileBytes("ZERO.DBF", b);
  uint32_t h = 0;
  ASSERT_EQ(OpenData("ZERO.DBF", &h), 0);
  EXPECT_EQ(StatFlags(h) & 1u, 0u);

  struct Case {
    const char *what;
    uint32_t func;
    int32_t rec_no;
  };
  const Case cases[] = {
      {"GetRecord", GET_RECORD_XB, 1},       {"UpdateRecord", UPDATE_RECORD_XB, 2},
      {"DeleteRecord", DELETE_RECORD_XB, 1}, {"UndeleteRecord", UNDELETE_RECORD_XB, 2},
      {"AddRecord", ADD_RECORD_XB, 0},       {"PackRecords", PACK_RECORDS_XB, 0},
  };
  std::string record(16, ' ');
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh copy for each call, because the functions take the record number by address; the
    // check below shows that a refusal leaves it untouched.
    int32_t rec_no = c.rec_no;
    EXPECT_EQ(RecordCall(c.func, h, &rec_no, record.data()), MLX_ZERO_LENGTH);
    EXPECT_EQ(rec_no, c.rec_no);
    EXPECT_EQ(StatRecords(h), 2u);
  }
  // Compared after the whole loop: none of the six refusals wrote to the file or marked the header
  // dirty.
  EXPECT_EQ(ReadFileBytes("ZERO.DBF"), b);
  EXPECT_EQ(StatFlags(h) & 1u, 0u);

  // DebumpRecord gets as far as its final header write.
  int32_t last = 2;
  EXPECT_EQ(RecordCall(DEBUMP_RECORD_XB, h, &last, nullptr), MLX_ZERO_LENGTH);
  EXPECT_EQ(StatRecords(h), 2u);

  // ZapDataHeader: the header goes out with today's date, then the end
  // position cannot be computed; the count is put back, the image keeps the
  // date it stamped and stays dirty.
  FaultServices::Instance().Install({VECTOR_GET_DATE_TIME});
  FaultServices::Instance().FixDateTime(0, 2026u | 5u << 16 | 31u << 24, 0);
  EXPECT_EQ(HandleCall(ZAP_DATA_HEADER_XB, h), MLX_ZERO_LENGTH);
  SDP sdp;
  ASSERT_EQ(StatData(h, &sdp), 0);
  EXPECT_EQ(sdp.records, 2u);
  EXPECT_EQ(sdp.flags & 1u, 1u);
  EXPECT_EQ(sdp.lastUpdate, 2026u << 16 | 5u << 8 | 31u);
  Bytes on_disk = ReadFileBytes("ZERO.DBF");
  // The size is unchanged, so the zap stopped before cutting the records. Disk and image now
  // disagree: the file counts 0 records while the image counts 2.
  ASSERT_EQ(on_disk.size(), b.size());
  EXPECT_EQ(Bytes(on_disk.begin() + 1, on_disk.begin() + 8), (Bytes{126, 5, 31, 0, 0, 0, 0}));
  // A flush meets the same zero record length when it looks for the end position, so it fails too
  // and cannot clear the dirty bit.
  EXPECT_EQ(HandleCall(FLUSH_DATA_HEADER_XB, h), MLX_ZERO_LENGTH);
  EXPECT_EQ(StatFlags(h) & 1u, 1u);
  FaultServices::Instance().Uninstall();

  // Closing still closes, and reports the failed header write.
  EXPECT_EQ(CloseData(h), MLX_CLOSE_PROBLEM + MLX_CLOSE_BIT_HEADER);
  EXPECT_EQ(CloseData(h), MLX_HANDLE_UNKNOWN);
}

TEST_F(DataFileFormatTest, OpenDataAcceptsLongerRecordsAndForeignIdentifiers) {
  Bytes b = NewOneFieldFile();
  b[0] = 0x30;
  // The fields need 11 bytes, and a larger record length is accepted and reported as stored. Only
  // a length too short for the fields is refused.
  Put16Le(b, 10, 20);  // 9 unused bytes behind the last field
  WriteFileBytes("SLACK.DBF", b);
  uint32_t h = 0;
  ASSERT_EQ(OpenData("SLACK.DBF", &h), 0);
  SDP sdp;
  ASSERT_EQ(StatData(h, &sdp), 0);
  EXPECT_EQ(sdp.fileID, 0x30u);
  EXPECT_EQ(sdp.recordLength, 20u);
  EXPECT_EQ(CloseData(h), 0);
}

TEST_F(DataFileFormatTest, FieldNameCaseOnOpen) {
  Bytes b = NewOneFieldFile();
  // Seven bytes are copied: the name, its terminator and two junk characters that opening has to
  // clear from the image.
  std::memcpy(&b[32], "name\0xy", 7);  // lower case, junk behind the terminator
  WriteFileBytes("LOW.DBF", b);

  // Names are upper-cased on open unless the keep flag is given. Lookup is exact against the name
  // held in memory, so the spelling that is found flips with the mode.
  struct Case {
    uint32_t mode;
    const char *stored;
    const char *found;
    const char *not_found;
  };
  const Case cases[] = {
      {kReadWriteShared, "NAME", "NAME", "name"},
      {kReadWriteShared | MARLIX_KEEP_FIELD_NAMES, "name", "name", "NAME"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.stored);
    uint32_t h = 0;
    ASSERT_EQ(OpenData("LOW.DBF", &h, c.mode), 0);
    DP dp;
    ASSERT_EQ(Descriptor(h, 1, nullptr, &dp), 0);
    // Five bytes include the terminator. The next check covers the remaining six of the 11, which
    // must be zero even when the spelling is kept.
    EXPECT_EQ(std::memcmp(dp.FD.fieldName, c.stored, 5), 0);
    EXPECT_EQ(std::memcmp(dp.FD.fieldName + 5, "\0\0\0\0\0\0", 6), 0);
    ASSERT_EQ(Descriptor(h, 0, c.found, &dp), 0);
    EXPECT_EQ(dp.fieldNumber, 1u);
    EXPECT_EQ(Descriptor(h, 0, c.not_found, &dp), MLX_NO_SUCH_FIELD);
    SDP sdp;
    ASSERT_EQ(StatData(h, &sdp), 0);
    EXPECT_EQ(sdp.asMode, kReadWriteShared);  // bit 31 is not kept
    EXPECT_EQ(CloseData(h), 0);
  }
  // Opening never writes: the names on disk are still lower case.
  EXPECT_EQ(ReadFileBytes("LOW.DBF"), b);
}

// A stored year below 70 means 2000 plus the byte, and one from 70 up means 1900 plus the byte: 69
// gives 2069, 70 gives 1970 and 126 gives 2026. The all-zero date passes through with month and
// day 0.
TEST_F(DataFileFormatTest, LastUpdateYearRule) {
  struct Case {
    uint8_t year, month, day;
    uint32_t expected;
  };
  const Case cases[] = {
      {126, 5, 31, 2026u << 16 | 5 << 8 | 31},   {69, 1, 1, 2069u << 16 | 1 << 8 | 1},
      {70, 1, 1, 1970u << 16 | 1 << 8 | 1},      {0, 0, 0, 2000u << 16},
      {255, 12, 31, 2155u << 16 | 12 << 8 | 31},
  };
  for (const Case &c : cases) {
    Bytes b = NewOneFieldFile();
    b[1] = c.year, b[2] = c.month, b[3] = c.day;
    WriteFileBytes("DATE.DBF", b);
    uint32_t h = 0;
    ASSERT_EQ(OpenData("DATE.DBF", &h), 0);
    SDP sdp;
    ASSERT_EQ(StatData(h, &sdp), 0);
    // The cast makes the failure message show a number; a uint8_t would be streamed as a
    // character.
    EXPECT_EQ(sdp.lastUpdate, c.expected) << int(c.year);
    EXPECT_EQ(CloseData(h), 0);
  }
}

TEST_F(DataFileFormatTest, StatDataReportsTheControlBlock) {
  Bytes b = NewOneFieldFile();
  // Header bytes 14 and 15 get different values so that a swap of xactionFlag and encryptFlag
  // would show.
  b[14] = 7;
  b[15] = 9;
  WriteFileBytes("STAT.DBF", b);
  uint32_t h = 0;
  ASSERT_EQ(OpenData("STAT.DBF", &h), 0);
  SDP sdp;
  ASSERT_EQ(StatData(h, &sdp), 0);
  // Bit 0 of the type is what tells a data file from an index, so only that bit is tested.
  EXPECT_EQ(sdp.fileType & 1u, 1u);
  EXPECT_EQ(sdp.flags, 0u);
  EXPECT_EQ(sdp.progress, 0u);
  EXPECT_EQ(sdp.morePtr, 0u);
  EXPECT_EQ(sdp.fields, 1u);
  EXPECT_STREQ(sdp.filename, "STAT.DBF");
  EXPECT_EQ(sdp.fileID, 3u);
  EXPECT_EQ(sdp.records, 0u);
  EXPECT_EQ(sdp.recordLength, 11u);
  EXPECT_EQ(sdp.xactionFlag, 7u);
  EXPECT_EQ(sdp.encryptFlag, 9u);
  EXPECT_NE(sdp.herePtr, nullptr);
  EXPECT_EQ(sdp.memoHandle, 0u);
  EXPECT_EQ(sdp.lockCount, 0u);
  const char *name = sdp.filename;
  ASSERT_EQ(StatData(h, &sdp), 0);
  EXPECT_EQ(sdp.filename, name);  // an address inside the control block, not a copy
  EXPECT_EQ(CloseData(h), 0);

  EXPECT_EQ(StatData(h, &sdp), MLX_HANDLE_UNKNOWN);
  EXPECT_EQ(StatData(0, &sdp), MLX_HANDLE_UNKNOWN);
}

// Follows the count through a full cycle: the add changes only the image and sets the dirty bit,
// and the flush writes the image and clears it.
TEST_F(DataFileFormatTest, HeaderImageIsTheAuthorityUntilFlushed) {
  uint32_t h = CreateAndOpen("AUTH.DBF", {Field("NAME", 'C', 10)});
  std::string rec = " ALPHA     ";
  int32_t rec_no = 0;
  ASSERT_EQ(RecordCall(ADD_RECORD_XB, h, &rec_no, rec.data()), 0);
  EXPECT_EQ(StatRecords(h), 1u);
  EXPECT_EQ(StatFlags(h) & 1u, 1u);
  EXPECT_EQ(ReadFileBytes("AUTH.DBF")[4], 0);  // the file still says 0 records
  // Rereading now would replace the count of 1 with the stale 0 from disk and lose the record, so
  // it is refused while the image is dirty.
  EXPECT_EQ(HandleCall(READ_DATA_HEADER_XB, h), MLX_HEADER_DIRTY);

  ASSERT_EQ(HandleCall(FLUSH_DATA_HEADER_XB, h), 0);
  EXPECT_EQ(StatFlags(h) & 1u, 0u);
  EXPECT_TRUE(CheckDataFile("AUTH.DBF", 1));
  Bytes today = Today();
  SDP sdp;
  ASSERT_EQ(StatData(h, &sdp), 0);
  EXPECT_EQ(sdp.lastUpdate, (1900u + today[0]) << 16 | today[1] << 8 | today[2]);

  // A clean header is not written again.
  FailWrites();
  // Success alone would not prove that nothing was written, so the number of write calls is
  // checked as well.
  ASSERT_EQ(HandleCall(FLUSH_DATA_HEADER_XB, h), 0);
  EXPECT_EQ(FaultServices::Instance().Calls(VECTOR_WRITE_FILE), 0u);
  FaultServices::Instance().Uninstall();
  EXPECT_EQ(CloseData(h), 0);
}

TEST_F(DataFileFormatTest, ReadDataHeaderPicksUpAnotherWritersCount) {
  // Both handles refer to the same file but hold separate header images. The reader keeps its
  // count of 0 until it rereads the header, even after the writer has flushed.
  uint32_t reader = CreateAndOpen("SHARED.DBF", {Field("NAME", 'C', 4)});
  uint32_t writer = 0;
  ASSERT_EQ(OpenData("SHARED.DBF", &writer), 0);
  AddRecords(writer, 3, [](uint32_t) { return std::string(" abcd"); });
  ASSERT_EQ(HandleCall(FLUSH_DATA_HEADER_XB, writer), 0);

  EXPECT_EQ(StatRecords(reader), 0u);
  ASSERT_EQ(HandleCall(READ_DATA_HEADER_XB, reader), 0);
  EXPECT_EQ(StatRecords(reader), 3u);
  char rec[5];
  // Record 3 exists only according to the new count, so reading it shows that the refreshed image
  // is in use.
  int32_t rec_no = 3;
  EXPECT_EQ(RecordCall(GET_RECORD_XB, reader, &rec_no, rec), 0);
  EXPECT_EQ(CloseData(writer), 0);
  EXPECT_EQ(CloseData(reader), 0);
}

TEST_F(DataFileFormatTest, ReadDataHeaderRefusesAChangedLayout) {
  uint32_t h = CreateAndOpen("LAYOUT.DBF", {Field("NAME", 'C', 4)});
  Bytes b = ReadFileBytes("LAYOUT.DBF");
  // The true length is 1 + 4 = 5. Record positions depend on this value, so a reread that finds 9
  // is refused as a whole and the old image stays in force.
  Put16Le(b, 10, 9);
  WriteFileBytes("LAYOUT.DBF", b);
  EXPECT_EQ(HandleCall(READ_DATA_HEADER_XB, h), MLX_RECORD_TOO_LONG);
  SDP sdp;
  ASSERT_EQ(StatData(h, &sdp), 0);
  EXPECT_EQ(sdp.recordLength, 5u);  // the image is unchanged
  EXPECT_EQ(CloseData(h), 0);
}

TEST_F(DataFileFormatTest, ZapDataHeaderCutsEveryRecord) {
  uint32_t h = CreateAndOpen("ZAP.DBF", {Field("NAME", 'C', 10)});
  AddRecords(h, 5, [](uint32_t) { return std::string(" 0123456789"); });
  ASSERT_EQ(HandleCall(ZAP_DATA_HEADER_XB, h), 0);
  // Five 11-byte records had made the file longer; 66 bytes is the size of a new one-field file.
  EXPECT_EQ(FileLength("ZAP.DBF"), 66u);
  EXPECT_TRUE(CheckDataFile("ZAP.DBF", 0));
  EXPECT_EQ(StatRecords(h), 0u);
  EXPECT_EQ(StatFlags(h) & 1u, 0u);

  // A failed zap puts the count back.
  AddRecords(h, 2, [](uint32_t) { return std::string(" 0123456789"); });
  // The first write of the zap fails, so the records are still in the file. The count must return
  // to 2, or the close below would write a header that disowns them.
  FailWrites().Arm(VECTOR_WRITE_FILE, 1, MLX_OS_DISK_FULL);
  EXPECT_EQ(HandleCall(ZAP_DATA_HEADER_XB, h), MLX_OS_DISK_FULL);
  FaultServices::Instance().Uninstall();
  EXPECT_EQ(StatRecords(h), 2u);
  EXPECT_EQ(CloseData(h), 0);
  EXPECT_TRUE(CheckDataFile("ZAP.DBF", 2));
}

TEST_F(DataFileFormatTest, CopyDataHeaderCreatesAnEmptyTwin) {
  Bytes b = NewOneFieldFile();
  std::memcpy(&b[32], "name", 4);
  // Byte 52 is the first reserved byte of the descriptor, at offset 20.
  b[52] = 0x5A;  // reserved descriptor byte, copied as it stands
  WriteFileBytes("SRC.DBF", b);
  uint32_t h = 0;
  // The source is opened with its lower-case name kept, so the upper-case name in the twin must
  // come from the copy itself. The records and the flush give the source a count and a date that
  // must not carry over.
  ASSERT_EQ(OpenData("SRC.DBF", &h, kReadWriteShared | MARLIX_KEEP_FIELD_NAMES), 0);
  AddRecords(h, 2, [](uint32_t) { return std::string(" 0123456789"); });
  ASSERT_EQ(HandleCall(FLUSH_DATA_HEADER_XB, h), 0);

  CP cp{};
  cp.func = COPY_DATA_HEADER_XB;
  cp.handle = static_cast<int32_t>(h);
  cp.filename = "TWIN.DBF";
  ASSERT_EQ(MARLIX(&cp), 0);
  Bytes want = NewOneFieldFile();
  want[52] = 0x5A;
  EXPECT_EQ(ReadFileBytes("TWIN.DBF"), want);  // names upper-cased, no date, no records
  // The same call again finds the twin already there: a copy, like a create, does not replace a
  // file.
  EXPECT_EQ(MARLIX(&cp), MLX_OS_FILE_EXISTS);
  EXPECT_EQ(CloseData(h), 0);
}

TEST_F(DataFileFormatTest, GetDescriptorByNumberAndByExactName) {
  // Offsets add up behind the flag byte: LNAME starts at 1, SSN at 1 + 20 = 21 and SALARY at 21 +
  // 9 = 30.
  uint32_t h = CreateAndOpen("DESC.DBF", {Field("LNAME", 'C', 20), Field("SSN", 'C', 9), Field("SALARY", 'N', 9, 2)});
  struct Case {
    uint32_t number;
    const char *name;
    int32_t expected;
    uint32_t number_out;
    uint32_t offset;
  };
  // The refused names cover wrong case, a mere prefix and an empty name. Number 4 is one past the
  // last field.
  const Case cases[] = {
      {1, nullptr, 0, 1, 1},
      {3, nullptr, 0, 3, 30},
      {4, nullptr, MLX_FIELD_OUT_OF_RANGE, 0, 0},
      {0, "SSN", 0, 2, 21},
      {0, "SALARY", 0, 3, 30},
      {0, "ssn", MLX_NO_SUCH_FIELD, 0, 0},
      {0, "SS", MLX_NO_SUCH_FIELD, 0, 0},
      {0, "", MLX_NO_SUCH_FIELD, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name != nullptr ? c.name : std::to_string(c.number));
    DP dp;
    ASSERT_EQ(Descriptor(h, c.number, c.name, &dp), c.expected);
    // The outputs are only meaningful after success, so the refusals are checked by their code
    // alone.
    if (c.expected != 0) continue;
    EXPECT_EQ(dp.fieldNumber, c.number_out);
    EXPECT_EQ(dp.fieldOffset, c.offset);
  }
  DP dp;
  ASSERT_EQ(Descriptor(h, 3, nullptr, &dp), 0);
  EXPECT_STREQ(dp.FD.fieldName, "SALARY");
  EXPECT_EQ(dp.FD.fieldType, 'N');
  EXPECT_EQ(dp.FD.fieldLen, 9);
  EXPECT_EQ(dp.FD.fieldDC, 2);
  EXPECT_EQ(Descriptor(h + 1000, 1, nullptr, &dp), MLX_HANDLE_UNKNOWN);
  EXPECT_EQ(CloseData(h), 0);
}

// A failed header write does not keep the file open. The caller learns of it from the code and
// cannot retry with the same handle.
TEST_F(DataFileFormatTest, CloseDataReportsAFailedHeaderWriteAndStillCloses) {
  uint32_t h = CreateAndOpen("CLOSE.DBF", {Field("NAME", 'C', 10)});
  AddRecords(h, 1, [](uint32_t) { return std::string(" 0123456789"); });
  FailWrites().Arm(VECTOR_WRITE_FILE, 1, MLX_OS_DISK_FULL);
  EXPECT_EQ(CloseData(h), MLX_CLOSE_PROBLEM + MLX_CLOSE_BIT_HEADER);
  FaultServices::Instance().Uninstall();
  EXPECT_EQ(CloseData(h), MLX_HANDLE_UNKNOWN);
  // The record is on disk; the header still counts 0.
  EXPECT_EQ(FileLength("CLOSE.DBF"), 65u + 11u);
}

// The opposite outcome to a failed header write: when the system refuses the close itself, its
// code is returned unchanged and the handle stays valid for another try.
TEST_F(DataFileFormatTest, CloseDataKeepsTheFileWhenTheSystemCloseFails) {
  uint32_t h = CreateAndOpen("KEEP.DBF", {Field("NAME", 'C', 10)});
  AddRecords(h, 1, [](uint32_t) { return std::string(" 0123456789"); });
  FaultServices &faults = FaultServices::Instance();
  faults.Install({VECTOR_CLOSE_FILE});
  // Only the first close call is made to fail, so the later one can go through.
  faults.Arm(VECTOR_CLOSE_FILE, 1, MLX_OS_INVALID_HANDLE);
  EXPECT_EQ(CloseData(h), MLX_OS_INVALID_HANDLE);
  faults.Uninstall();
  // Still registered, header already written; the next close completes.
  EXPECT_EQ(StatFlags(h) & 1u, 0u);
  EXPECT_TRUE(CheckDataFile("KEEP.DBF", 1));
  EXPECT_EQ(CloseData(h), 0);
  EXPECT_EQ(CloseData(h), MLX_HANDLE_UNKNOWN);
}

TEST_F(DataFileFormatTest, ExitWritesDirtyHeadersOfOpenFiles) {
  uint32_t a = CreateAndOpen("A.DBF", {Field("NAME", 'C', 3)});
  uint32_t b = CreateAndOpen("B.DBF", {Field("NAME", 'C', 3)});
  AddRecords(a, 2, [](uint32_t) { return std::string(" abc"); });
  AddRecords(b, 1, [](uint32_t) { return std::string(" xyz"); });
  // Neither file is flushed or closed by the test, so the correct counts on disk can only come
  // from Exit.
  EP ep{};
  ep.func = EXIT_XB;
  ASSERT_EQ(MARLIX(&ep), 0);
  EXPECT_TRUE(CheckDataFile("A.DBF", 2));
  EXPECT_TRUE(CheckDataFile("B.DBF", 1));
  // The engine is started again before the old handle is tried; handles do not survive an Exit and
  // Init pair.
  IP ip{};
  ip.func = INIT_XB;
  ASSERT_EQ(MARLIX(&ip), 0);
  SDP sdp;
  EXPECT_EQ(StatData(a, &sdp), MLX_HANDLE_UNKNOWN);
}

TEST_F(DataFileFormatTest, MemoFileFollowsTheIdentifier) {
  // Creating the data file with this identifier also creates the memo file, under the same name
  // with the extension DBT.
  ASSERT_EQ(CreateData("MEMO.DBF", {Field("NOTES", 'M', 10)}, 0x8B), 0);
  EXPECT_TRUE(std::filesystem::exists("MEMO.DBT"));
  uint32_t h = 0;
  ASSERT_EQ(OpenData("MEMO.DBF", &h), 0);
  SDP sdp;
  ASSERT_EQ(StatData(h, &sdp), 0);
  EXPECT_NE(sdp.memoHandle, 0u);
  EXPECT_EQ(CloseData(h), 0);

  // Without its memo file the data file still opens, with a warning.
  std::filesystem::remove("MEMO.DBT");
  // Reset so that a nonzero handle afterwards must come from this open. The nonzero return code is
  // only a warning here, and the caller still has to close the file.
  h = 0;
  ASSERT_EQ(OpenData("MEMO.DBF", &h), MLX_MEMO_NOT_OPENED);
  ASSERT_NE(h, 0u);
  ASSERT_EQ(StatData(h, &sdp), 0);
  EXPECT_EQ(sdp.memoHandle, 0u);
  EXPECT_EQ(CloseData(h), 0);
}

// Number of data files registered in the handle table.
int OpenDataFiles() {
  int open = 0;
  for (int32_t slot = 0; slot < marlix::kHandleSlots; ++slot) {
    // A handle of 0 marks a free slot. It is tested first so that the block of an unused slot is
    // not examined.
    if (marlix::SlotHandle(slot) != 0 && marlix::IsDataFileBlock(marlix::SlotBlock(slot))) ++open;
  }
  return open;
}

// Allocations minus frees so far, from system variable 26.
int Outstanding() {
  // The low 16 bits count allocations and the next 16 count frees: 0x00030005 would mean 5 - 3 = 2
  // blocks still held. Callers compare the figure before and after an operation.
  uintptr_t counters = QuerySystemVariable(SYSVAR_ALLOC_COUNTERS);
  return static_cast<int>(counters & 0xFFFF) - static_cast<int>((counters >> 16) & 0xFFFF);
}

// A failure at any service call of CreateData or OpenData is reported with
// its code and leaves no file open, no memory held and no handle reported.
TEST_F(DataFileFormatTest, CreateAndOpenFailuresLeaveNothingBehind) {
  const uint32_t slots[] = {VECTOR_CREATE_FILE, VECTOR_OPEN_FILE,  VECTOR_READ_FILE,       VECTOR_WRITE_FILE,
                            VECTOR_SEEK_FILE,   VECTOR_CLOSE_FILE, VECTOR_ALLOCATE_MEMORY, VECTOR_UPPER_CASE};
  constexpr int32_t kInjected = 1234;
  // The open pass needs a good file, which is created once here while no fault is set up.
  for (bool create : {true, false}) {
    if (!create) {
      ASSERT_EQ(CreateData("OPEN.DBF", {Field("NAME", 'C', 10), Field("AGE", 'N', 3)}), 0);
    }
    for (uint32_t slot : slots) {
      SCOPED_TRACE(create ? "create" : "open");
      int before = 0;
      uint32_t h = 0;
      // Prepares each run: NEW.DBF is removed because CreateData refuses an existing file, and the
      // memory baseline is taken before the call under test.
      auto build = [&](uint32_t) {
        std::filesystem::remove("NEW.DBF");
        before = Outstanding();
        h = 0;
      };
      auto run = [&] {
        return create ? CreateData("NEW.DBF", {Field("name", 'C', 10), Field("age", 'N', 3)})
                      : OpenData("OPEN.DBF", &h);
      };
      auto check = [&](uint32_t, bool fired, int32_t rc) {
        // No fault fired, so the run went through undisturbed and must have succeeded. An opened
        // file is closed before the memory comparison, since its control block would otherwise
        // count as held.
        if (!fired) {
          ASSERT_EQ(rc, 0);
          if (!create) {
            ASSERT_EQ(CloseData(h), 0);
          }
          EXPECT_EQ(Outstanding(), before);
          return;
        }
        // The injected code must arrive unchanged. In the create pass h stays 0 anyway, so the
        // handle check matters for opening.
        EXPECT_EQ(rc, kInjected);
        EXPECT_EQ(h, 0u);
        EXPECT_EQ(OpenDataFiles(), 0);
        EXPECT_EQ(Outstanding(), before);
      };
      EXPECT_TRUE(RunFaultLoop({slot, kInjected}, build, run, check).stopped);
    }
  }
}

// Every data-file function refuses the handle of an index file.
TEST_F(DataFileFormatTest, IndexHandlesAreTheWrongKind) {
  // A registered control block whose first byte has bit 0 clear, as an index's has.
  alignas(8) static uint8_t index_block[64] = {};
  int32_t slot = 0;
  ASSERT_EQ(marlix::FindFreeSlot(&slot), 0);
  const uint32_t handle = 4000;
  marlix::FillSlot(slot, handle, index_block);
  for (uint32_t func :
       {CLOSE_DATA_XB, READ_DATA_HEADER_XB, FLUSH_DATA_HEADER_XB, ZAP_DATA_HEADER_XB, PACK_RECORDS_XB}) {
    EXPECT_EQ(HandleCall(func, handle), MLX_WRONG_HANDLE_KIND) << func;
  }
  // The arguments are otherwise plausible, so the refusal can only come from the kind of handle.
  char rec[16] = {};
  for (uint32_t func :
       {GET_RECORD_XB, ADD_RECORD_XB, UPDATE_RECORD_XB, DELETE_RECORD_XB, UNDELETE_RECORD_XB, DEBUMP_RECORD_XB}) {
    int32_t rec_no = 1;
    EXPECT_EQ(RecordCall(func, handle, &rec_no, rec), MLX_WRONG_HANDLE_KIND) << func;
  }
  SDP sdp;
  EXPECT_EQ(StatData(handle, &sdp), MLX_WRONG_HANDLE_KIND);
  DP dp;
  EXPECT_EQ(Descriptor(handle, 1, nullptr, &dp), MLX_WRONG_HANDLE_KIND);
  CP cp{};
  cp.func = COPY_DATA_HEADER_XB;
  cp.handle = static_cast<int32_t>(handle);
  cp.filename = "COPY.DBF";
  EXPECT_EQ(MARLIX(&cp), MLX_WRONG_HANDLE_KIND);
  // The block was registered by hand and belongs to no opened file, so it is taken out by hand
  // too, before anything else walks the table.
  marlix::ClearSlot(slot);
}

// Randomly damaged headers and cut files: every function answers with a code,
// nothing reads or writes out of bounds (run under the sanitizers).
TEST_F(DataFileFormatTest, DamagedFilesNeverCrash) {
  // The record is 1 + 10 + 3 + 300 = 314 bytes and the header 32 + 3 * 32 + 1 = 129 bytes.
  uint32_t h = CreateAndOpen("GOOD.DBF", {Field("NAME", 'C', 10), Field("AGE", 'N', 3), Field("X", 'C', 0, 0, 300)});
  AddRecords(h, 5, [](uint32_t) { return std::string(314, 'r'); });
  ASSERT_EQ(CloseData(h), 0);
  const Bytes good = ReadFileBytes("GOOD.DBF");

  // The fixed seed gives the same sequence of damage on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  int opened = 0;
  for (int round = 0; round < 300; ++round) {
    Bytes b = good;
    const int damage = 1 + static_cast<int>(rng() % 6);
    // One to six bytes are changed within the first 140: the 129 header bytes and the first 11 of
    // record 1. About one file in three is then cut at a random length, possibly to nothing.
    for (int i = 0; i < damage; ++i) b[rng() % 140] = static_cast<uint8_t>(rng());
    if (rng() % 3 == 0) b.resize(rng() % b.size());
    WriteFileBytes("BAD.DBF", b);
    uint32_t bad = 0;
    int32_t rc = OpenData("BAD.DBF", &bad);
    // A missing memo file still yields a usable handle, so that code counts as opened; with other
    // codes there is nothing to exercise or close.
    if (rc != 0 && rc != MLX_MEMO_NOT_OPENED) continue;
    ++opened;
    SDP sdp;
    ASSERT_EQ(StatData(bad, &sdp), 0);
    // The extra byte keeps the buffer non-empty when a damaged header gives record length 0.
    std::vector<char> rec(sdp.recordLength + 1);
    // Only five records were added, so numbers up to 7 also go past the end. The return codes are
    // ignored because a refusal is as acceptable as success.
    for (int32_t n = 1; n <= 7; ++n) (void)RecordCall(GET_RECORD_XB, bad, &n, rec.data());
    for (uint32_t f = 1; f <= sdp.fields && f <= 8; ++f) {
      DP dp;
      ASSERT_EQ(Descriptor(bad, f, nullptr, &dp), 0);
      // Equality is allowed because a last field of length 0 starts right behind the final byte of
      // the record.
      EXPECT_LE(dp.fieldOffset, sdp.recordLength);
    }
    (void)HandleCall(PACK_RECORDS_XB, bad);
    // The count is read after the pack, which may have changed it, so that the debump is aimed at
    // the current last record.
    int32_t last = static_cast<int32_t>(StatRecords(bad));
    (void)RecordCall(DEBUMP_RECORD_XB, bad, &last, nullptr);
    (void)CloseData(bad);
  }
  EXPECT_GT(opened, 50);  // most damage still leaves an openable file to exercise
}

}  // namespace
}  // namespace marlix::test

/*
 * Turns the engine's pack interface into plain functions for tests. Each helper starts from a
 * zeroed pack, fills in what its function needs and sends it through Call, which sets the function
 * code and returns the engine's result; handles and record numbers come back through pointers. The
 * file helpers work on the disk contents without going through the engine's entry point, and
 * CheckDataFile judges a file by its path.
 */
#include "support/data_checks.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "engine/check/data_check.h"

namespace marlix::test {

namespace {

// The pack is taken by reference because the engine writes results such as handles and record
// numbers into it, and the callers read them afterwards.
template <typename Pack>
int32_t Call(Pack &pack, uint32_t func) {
  pack.func = func;
  return MARLIX(&pack);
}

}  // namespace

// A file that cannot be opened gives an empty vector, the same as an empty file.
std::vector<uint8_t> ReadFileBytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string &path, const std::vector<uint8_t> &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Throws std::filesystem::filesystem_error when the file does not exist.
uint64_t FileLength(const std::string &path) { return std::filesystem::file_size(path); }

::testing::AssertionResult CheckDataFile(const std::string &path, int64_t expected_records) {
  check::CheckReport report;
  check::DataFacts facts;
  check::DataCheckOptions options;
  options.portable = false;
  std::string why;
  // The checks go from coarse to fine: the file must be readable, then sound, and only then is the
  // count compared. Each failure carries its own text.
  if (check::ReadDataFacts(path, options, &facts, &report, &why) != check::Verdict::kReadable) {
    return ::testing::AssertionFailure() << path << ": " << why;
  }
  if (!report.Sound()) return ::testing::AssertionFailure() << path << ":\n" << report.Text();
  // An expected count of 0 is compared too; only negative values, such as the default -1, skip
  // this.
  if (expected_records >= 0 && facts.count != expected_records)
    return ::testing::AssertionFailure() << path << ": record count " << facts.count << ", expected "
                                         << expected_records;
  return ::testing::AssertionSuccess();
}

FD Field(const char *name, char type, uint8_t length, uint8_t decimals, uint16_t alt_length) {
  FD fd{};
  // Shorter names stay padded with zeros from FD{}. A name that fills the whole array gets no
  // terminating zero.
  for (size_t i = 0; i < sizeof fd.fieldName && name[i] != 0; ++i) fd.fieldName[i] = name[i];
  fd.fieldType = type;
  fd.fieldLen = length;
  fd.fieldDC = decimals;
  fd.altFieldLength = alt_length;
  return fd;
}

// `fields` is taken by value, so the pack can point to a modifiable copy that lives until the call
// returns.
int32_t CreateData(const std::string &name, std::vector<FD> fields, uint32_t file_id) {
  CDP cdp{};
  cdp.filename = name.c_str();
  cdp.noFields = static_cast<uint32_t>(fields.size());
  cdp.fieldListPtr = fields.data();
  cdp.fileID = file_id;
  return Call(cdp, CREATE_DATA_XB);
}

int32_t OpenData(const std::string &name, uint32_t *handle, uint32_t as_mode) {
  OP op{};
  op.filename = name.c_str();
  op.asMode = as_mode;
  // The handle is copied out whatever the result, here and in OpenIndex, so callers should look at
  // the return code before using it.
  int32_t rc = Call(op, OPEN_DATA_XB);
  *handle = op.handle;
  return rc;
}

int32_t CloseData(uint32_t handle) { return HandleCall(CLOSE_DATA_XB, handle); }

int32_t CreateIndex(const std::string &name, const std::string &key, uint32_t data_handle, uint32_t sort,
                    uint32_t node_size) {
  CIP cip{};
  cip.filename = name.c_str();
  cip.keyExp = key.c_str();
  cip.xbLink = static_cast<int32_t>(data_handle);
  cip.sortFunction = sort;
  cip.nodeSize = node_size;
  return Call(cip, CREATE_INDEX_XB);
}

int32_t OpenIndex(const std::string &name, uint32_t data_handle, uint32_t *handle, uint32_t as_mode) {
  OP op{};
  op.filename = name.c_str();
  op.asMode = as_mode;
  op.xbLink = static_cast<int32_t>(data_handle);
  int32_t rc = Call(op, OPEN_INDEX_XB);
  *handle = op.handle;
  return rc;
}

int32_t StatData(uint32_t handle, SDP *sdp) {
  *sdp = SDP{};
  sdp->handle = handle;
  return Call(*sdp, STAT_DATA_XB);
}

int32_t HandleCall(uint32_t func, uint32_t handle) {
  HP hp{};
  hp.handle = handle;
  return Call(hp, func);
}

// `rec_no` works both ways: its value goes in as the record number and the engine's number
// replaces it, even after an error. With a null pointer 0 goes in and the number that comes back
// is dropped.
int32_t RecordCall(uint32_t func, uint32_t handle, int32_t *rec_no, void *record) {
  AP ap{};
  ap.handle = handle;
  ap.recNo = rec_no != nullptr ? *rec_no : 0;
  ap.recData = record;
  int32_t rc = Call(ap, func);
  if (rec_no != nullptr) *rec_no = ap.recNo;
  return rc;
}

// The value is pointer-sized because some items take a number and others an address, such as a
// callback or a directory name.
int32_t SetSysVar(uint32_t item, uintptr_t value) {
  QSP qsp{};
  qsp.item = item;
  qsp.itemValue = value;
  return Call(qsp, SET_SYSVARS_XB);
}

int32_t SetVector(uint32_t item, uintptr_t value) {
  QSP qsp{};
  qsp.item = item;
  qsp.itemValue = value;
  return Call(qsp, SET_VECTORS_XB);
}

uint32_t StatRecords(uint32_t handle) {
  // Left uninitialised here because StatData clears it before the call. After a failed call the
  // test is marked as failed and execution goes on.
  SDP sdp;
  EXPECT_EQ(StatData(handle, &sdp), 0);
  return sdp.records;
}

uint32_t StatFlags(uint32_t handle) {
  SDP sdp;
  EXPECT_EQ(StatData(handle, &sdp), 0);
  return sdp.flags;
}

uint32_t DataFileTest::CreateAndOpen(const std::string &name, std::vector<FD> fields, uint32_t file_id) {
  // EXPECT is used because the ASSERT macros return without a value and so do not compile in a
  // function that returns a handle.
  EXPECT_EQ(CreateData(name, std::move(fields), file_id), 0);
  uint32_t handle = 0;
  EXPECT_EQ(OpenData(name, &handle), 0);
  return handle;
}

}  // namespace marlix::test

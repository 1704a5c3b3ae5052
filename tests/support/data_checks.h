// Test helpers for data files: a checker of a data file's shape on disk, a
// fixture that checks every data file a test leaves open, and pack helpers
// for the data-file and record functions.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "marlix.h"
#include "support/engine_test.h"
#include "support/fault_services.h"

namespace marlix::test {

// Open mode used by most tests: read and write, deny none.
inline constexpr uint32_t kReadWriteShared = MARLIX_OPEN_READ_WRITE | MARLIX_SHARE_DENY_NONE;

std::vector<uint8_t> ReadFileBytes(const std::string &path);
void WriteFileBytes(const std::string &path, const std::vector<uint8_t> &bytes);
uint64_t FileLength(const std::string &path);

// Checks a data file as it must be after a header write: a header length of
// 32 x fields + 33 with 0x0D as its last byte, a record length of 1 + the
// sum of the field lengths, and a file length of header length + count x
// record length + 1 whose last byte is 0x1A.  `expected_records` (when not
// negative) must equal the header's count.
::testing::AssertionResult CheckDataFile(const std::string &path, int64_t expected_records = -1);

// A field descriptor record.
FD Field(const char *name, char type, uint8_t length, uint8_t decimals = 0, uint16_t alt_length = 0);

// Pack helpers; each returns the entry point's result.
int32_t CreateData(const std::string &name, std::vector<FD> fields, uint32_t file_id = 0x03);
int32_t OpenData(const std::string &name, uint32_t *handle, uint32_t as_mode = kReadWriteShared);
int32_t CloseData(uint32_t handle);
// An index `name` over data file `data_handle` with key expression `key`,
// sort function `sort` (MLX_SORT_* bits) and nodes of `node_size` bytes.
int32_t CreateIndex(const std::string &name, const std::string &key, uint32_t data_handle, uint32_t sort,
                    uint32_t node_size = 512);
int32_t OpenIndex(const std::string &name, uint32_t data_handle, uint32_t *handle, uint32_t as_mode = kReadWriteShared);
int32_t StatData(uint32_t handle, SDP *sdp);
int32_t HandleCall(uint32_t func, uint32_t handle);                                 // any HandlePack function
int32_t RecordCall(uint32_t func, uint32_t handle, int32_t *rec_no, void *record);  // any AccessPack function
int32_t SetSysVar(uint32_t item, uintptr_t value);
int32_t SetVector(uint32_t item, uintptr_t value);

// The record count and flags word StatData reports (test failure when it fails).
uint32_t StatRecords(uint32_t handle);
uint32_t StatFlags(uint32_t handle);

// EngineTest (an initialised engine in a fresh current directory) for data
// files; EngineTest's TearDown checks every file the test left open.
class DataFileTest : public EngineTest {
 protected:
  // Creates `name` with `fields` and opens it.
  uint32_t CreateAndOpen(const std::string &name, std::vector<FD> fields, uint32_t file_id = 0x03);
  // Appends `count` records made by `make(i)` (i from 0), each RecordLength bytes.
  template <typename Make>
  void AddRecords(uint32_t handle, uint32_t count, Make make) {
    for (uint32_t i = 0; i < count; ++i) {
      std::string record = make(i);
      int32_t rec_no = 0;
      ASSERT_EQ(RecordCall(ADD_RECORD_XB, handle, &rec_no, record.data()), 0);
      ASSERT_GT(rec_no, 0);
    }
  }
  // The shared fault table, with the write service (slot 13) installed.
  static FaultServices &FailWrites() {
    FaultServices::Instance().Install({VECTOR_WRITE_FILE});
    return FaultServices::Instance();
  }
};

}  // namespace marlix::test

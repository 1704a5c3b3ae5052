// Mapped file access under the built-in services: no access ever reaches past
// what the engine knows the file holds (a read past a shortened file is 38,
// never a signal), overwrites through the map are in the file the moment the
// call returns, other opens of the file see changes, and a replacement
// service sees every node read.  The whole suite also runs with
// MARLIX_MMAP=0; the platform cases here need the map and skip without it.
#include "engine/platform/file_map.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "btree_fixture.h"
#include "engine/platform/services.h"
#include "support/data_checks.h"
#include "support/fault_services.h"

namespace marlix::test {
namespace {

std::string Key(int i) {
  char k[13];
  std::snprintf(k, sizeof k, "%012d", i);
  return std::string(k, 12);
}

class MappedIndexTest : public BtreeTest {
 protected:
  // Every record number in key order.
  std::vector<int32_t> Scan(uint32_t handle) {
    std::vector<int32_t> seen;
    std::string k(12, '\0');
    int32_t rec = 0;
    int32_t rc = KeyCall(FIRST_KEY_XB, handle, k.data(), &rec);
    while (rc == 0) {
      seen.push_back(rec);
      rc = KeyCall(NEXT_KEY_XB, handle, k.data(), &rec);
    }
    EXPECT_TRUE(rc == MLX_END_OF_INDEX || rc == MLX_INDEX_EMPTY) << rc;
    return seen;
  }
};

TEST_F(MappedIndexTest, AHeaderReReadShowsChangesMadeThroughAnotherOpen) {
  uint32_t writer = MakeIndex("shared.ix3", 1, 12, 512);
  for (int i = 1; i <= 200; ++i) ASSERT_EQ(Store(writer, Key(i), i), 0);
  ASSERT_EQ(CallHandle(FLUSH_INDEX_HEADER_XB, writer), 0);

  uint32_t reader = OpenIndex("shared.ix3");
  ASSERT_EQ(Scan(reader).size(), 200u);

  // The writer splits and rewrites nodes the reader has read, and the file
  // grows past the size the reader first saw.
  for (int i = 201; i <= 600; ++i) ASSERT_EQ(Store(writer, Key(i), i), 0);
  for (int i = 1; i <= 100; ++i) ASSERT_EQ(Delete(writer, Key(i)), 0);
  ASSERT_EQ(CallHandle(FLUSH_INDEX_HEADER_XB, writer), 0);

  ASSERT_EQ(CallHandle(READ_INDEX_HEADER_XB, reader), 0);
  std::vector<int32_t> expected;
  for (int i = 101; i <= 600; ++i) expected.push_back(i);
  EXPECT_EQ(Scan(reader), expected);
  ExpectSound(reader);
}

TEST_F(MappedIndexTest, AReplacementReadServiceSeesEveryNodeRead) {
  uint32_t h = MakeIndex("faults.ix3", 1, 12, 512);
  for (int i = 1; i <= 300; ++i) ASSERT_EQ(Store(h, Key(i), i), 0);
  ASSERT_EQ(Scan(h).size(), 300u);  // with the built-ins every node is now in the page cache

  FaultServices &faults = FaultServices::Instance();
  faults.Install();
  faults.Arm(VECTOR_READ_FILE, 1, MLX_OS_INVALID_HANDLE);
  std::string k = Key(150);
  int32_t rec = 0;
  // The node buffer holds the last leaf; the descent to key 150 reads the
  // root, and that read reaches the replacement and fails there.
  int32_t rc = KeyCall(EQUAL_KEY_XB, h, k.data(), &rec);
  faults.Disarm();
  faults.Uninstall();
  EXPECT_EQ(rc, MLX_OS_INVALID_HANDLE);
  EXPECT_EQ(KeyCall(EQUAL_KEY_XB, h, k.data(), &rec), 0);
  EXPECT_EQ(rec, 150);
}

class MappedDataTest : public DataFileTest {
 protected:
  static std::string Rec(uint32_t i) {
    char buf[16];
    std::snprintf(buf, sizeof buf, " R%05u%03u", i, i % 1000);
    return buf;
  }
  int32_t Get(uint32_t handle, int32_t rec_no, std::string *out) {
    out->assign(10, '?');
    return RecordCall(GET_RECORD_XB, handle, &rec_no, out->data());
  }
  uint32_t MakeFile(uint32_t records) {
    uint32_t h = CreateAndOpen("MAP.DBF", {Field("NAME", 'C', 6), Field("AGE", 'N', 3)});
    AddRecords(h, records, Rec);
    EXPECT_EQ(HandleCall(FLUSH_DATA_HEADER_XB, h), 0);
    return h;
  }
};

constexpr uint32_t kHeaderLength = 32 * 2 + 33;
constexpr uint32_t kRecordLength = 10;

// The file is cut through one handle while another open of the same file
// still counts the records behind the cut: reading them is 38.
TEST_F(MappedDataTest, ACutThroughAnotherOpenIsSeenAtOnce) {
  uint32_t packer = MakeFile(50);
  uint32_t reader = 0;
  ASSERT_EQ(OpenData("MAP.DBF", &reader), 0);
  std::string got;
  ASSERT_EQ(Get(reader, 50, &got), 0);  // the reader has read the last record
  for (int32_t n = 11; n <= 50; ++n) {
    int32_t rec_no = n;
    ASSERT_EQ(RecordCall(DELETE_RECORD_XB, packer, &rec_no, nullptr), 0);
  }
  ASSERT_EQ(HandleCall(PACK_RECORDS_XB, packer), 0);
  ASSERT_EQ(StatRecords(reader), 50u);  // its header image is from before the pack
  EXPECT_EQ(Get(reader, 50, &got), MLX_OS_HANDLE_EOF);
  EXPECT_EQ(Get(reader, 11, &got), MLX_OS_HANDLE_EOF);
  ASSERT_EQ(Get(reader, 10, &got), 0);
  EXPECT_EQ(got, Rec(9));
  ASSERT_EQ(HandleCall(READ_DATA_HEADER_XB, reader), 0);
  EXPECT_EQ(StatRecords(reader), 10u);
}

// Another program cuts the file outside the lock protocol; the next header
// re-read (as at every first lock) takes the new size, so the records behind
// the cut are 38, not a fault.
TEST_F(MappedDataTest, AHeaderReReadTakesTheSizeOfAFileCutElsewhere) {
  uint32_t h = MakeFile(40);
  std::string got;
  ASSERT_EQ(Get(h, 40, &got), 0);
  ASSERT_EQ(truncate("MAP.DBF", kHeaderLength + 5 * kRecordLength), 0);
  ASSERT_EQ(HandleCall(READ_DATA_HEADER_XB, h), 0);  // the header still says 40
  EXPECT_EQ(Get(h, 40, &got), MLX_OS_HANDLE_EOF);
  EXPECT_EQ(Get(h, 6, &got), MLX_OS_HANDLE_EOF);
  ASSERT_EQ(Get(h, 5, &got), 0);
  EXPECT_EQ(got, Rec(4));
  check_open_files_ = false;  // the file is damaged on purpose
}

// Updates, deletion tags and header writes go into the map: the bytes are in
// the file for any other reader the moment the call returns.
TEST_F(MappedDataTest, OverwritesAreInTheFileWhenTheCallReturns) {
  uint32_t h = MakeFile(20);
  std::string changed = " CHANGED42";
  int32_t rec_no = 7;
  ASSERT_EQ(RecordCall(UPDATE_RECORD_XB, h, &rec_no, changed.data()), 0);
  rec_no = 9;
  ASSERT_EQ(RecordCall(DELETE_RECORD_XB, h, &rec_no, nullptr), 0);
  std::vector<uint8_t> bytes = ReadFileBytes("MAP.DBF");
  ASSERT_EQ(bytes.size(), kHeaderLength + 20 * kRecordLength + 1);
  auto record = [&](uint32_t n) {
    return std::string(bytes.begin() + kHeaderLength + (n - 1) * kRecordLength,
                       bytes.begin() + kHeaderLength + n * kRecordLength);
  };
  EXPECT_EQ(record(7), changed);
  EXPECT_EQ(record(9)[0], '*');
  EXPECT_EQ(record(8), Rec(7));
  // Records appended after the update extend the file and read back.
  AddRecords(h, 5, [](uint32_t i) { return Rec(100 + i); });
  std::string got;
  ASSERT_EQ(Get(h, 25, &got), 0);
  EXPECT_EQ(got, Rec(104));
}

// The platform layer itself: the known size follows each write and size
// change made through the built-ins, and an overwrite goes into the map only
// where the file has storage behind every byte.
class FileMapTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (!svc::MapInForce()) {
      GTEST_SKIP() << "mapping is off (MARLIX_MMAP=0)";
    }
    WriteTextFile("plain.bin", std::string(10000, 'a'));
    ASSERT_EQ(svc::OpenFile("plain.bin", 2 | 0x40, &handle_), 0);
    svc::MapFile(handle_);
  }
  void TearDown() override {
    if (handle_ != 0) {
      EXPECT_EQ(svc::CloseFile(handle_), 0);
    }
    EngineTest::TearDown();
  }
  bool Reads(uint32_t offset, uint32_t length) {
    std::vector<char> buffer(length);
    return svc::MappedRead(handle_, offset, buffer.data(), length);
  }
  bool Writes(uint32_t offset, uint32_t length) {
    std::vector<char> buffer(length, 'w');
    return svc::MappedWrite(handle_, offset, buffer.data(), length);
  }

  uint32_t handle_ = 0;
};

TEST_F(FileMapTest, AccessesEndWithinTheSizeTheEngineKnows) {
  struct Case {
    uint32_t offset, length;
    bool inside;
  };
  for (Case c : {Case{0, 1024, true}, Case{9900, 100, true}, Case{9901, 100, false}, Case{10000, 1, false},
                 Case{0x7FFFFFF0u, 16, false}}) {
    EXPECT_EQ(Reads(c.offset, c.length), c.inside) << c.offset;
    EXPECT_EQ(Writes(c.offset, c.length), c.inside) << c.offset;
  }
  // A cut through the built-ins lowers the size at once.
  ASSERT_EQ(svc::SetFileSize(handle_, 5000), 0);
  EXPECT_TRUE(Reads(4900, 100));
  EXPECT_FALSE(Reads(4901, 100));
  EXPECT_FALSE(Writes(4901, 100));
  // A write beyond the end raises the size, but the hole it leaves has no
  // storage: reads come from the map, overwrites go to the file service.
  std::string tail(100, 't');
  ASSERT_EQ(svc::WriteAt(handle_, 8000, tail.data(), 100), 0);
  EXPECT_TRUE(Reads(8000, 100));
  EXPECT_TRUE(Reads(6000, 10));
  EXPECT_FALSE(Writes(6000, 10));
  EXPECT_TRUE(Writes(4000, 1000));
  // Another program cuts the file; a refresh takes the new size.
  ASSERT_EQ(truncate("plain.bin", 3000), 0);
  svc::RefreshFileMap(handle_);
  EXPECT_TRUE(Reads(2000, 1000));
  EXPECT_FALSE(Reads(2001, 1000));
  EXPECT_EQ(FileSizeOf("plain.bin"), 3000);
}

TEST_F(FileMapTest, AReadOnlyHandleNeverWritesThroughTheMap) {
  uint32_t reader = 0;
  ASSERT_EQ(svc::OpenFile("plain.bin", 0 | 0x40, &reader), 0);
  svc::MapFile(reader);
  std::string bytes(10, 'x');
  EXPECT_FALSE(svc::MappedWrite(reader, 0, bytes.data(), 10));
  EXPECT_EQ(svc::WriteAt(reader, 0, bytes.data(), 10), MLX_OS_ACCESS_DENIED);
  EXPECT_TRUE(svc::MappedRead(reader, 0, bytes.data(), 10));
  EXPECT_EQ(bytes, std::string(10, 'a'));
  EXPECT_EQ(svc::CloseFile(reader), 0);
  // The read-write handle keeps the shared map.
  EXPECT_TRUE(Writes(0, 10));
  EXPECT_EQ(ReadTextFile("plain.bin").substr(0, 10), std::string(10, 'w'));
}

TEST_F(FileMapTest, AClosedHandleNumberKeepsNoMap) {
  const uint32_t old = handle_;
  ASSERT_EQ(svc::CloseFile(handle_), 0);
  handle_ = 0;
  WriteTextFile("other.bin", std::string(20000, 'b'));
  // A descriptor opened behind the engine's back may get the same number.
  int fd = open("other.bin", O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::vector<char> buffer(10);
  EXPECT_FALSE(svc::MappedRead(static_cast<uint32_t>(fd), 0, buffer.data(), 10));
  EXPECT_EQ(static_cast<uint32_t>(fd), old);  // the number the closed handle had
  (void)close(fd);
}

}  // namespace
}  // namespace marlix::test

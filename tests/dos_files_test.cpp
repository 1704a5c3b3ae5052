// The DOS-style file functions (codes 90-101) through the entry point.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "support/child_process.h"
#include "support/engine_test.h"
#include "support/fault_services.h"

namespace marlix {
namespace {

using test::EngineTest;
using test::FaultServices;
using test::FileSizeOf;
using test::ReadTextFile;
using test::WriteTextFile;

// Exercises file operations that share one parameter block, the DFP. Pack clears a block and sets
// its function code, the fixture helpers fill in the inputs, and Call passes it to the engine,
// which returns a code and writes results back into the same block. Because fields such as bytes
// and seekTo serve as both input and output, tests preload them and check that a failing call
// leaves them alone. Later tests swap entries in the service vector, or use a child process, to
// reach failures that ordinary files do not produce.
constexpr uint32_t kReadWriteDenyNone = MARLIX_OPEN_READ_WRITE | MARLIX_SHARE_DENY_NONE;
// A marker for output fields: finding it after a call proves the engine did not write there. It
// fits in a positive int32_t, so the casts for seekTo keep its value.
constexpr uint32_t kUntouched = 0xC0FFEEu;

// Fields a test does not set are zero or null, and some tests depend on that, such as the missing
// buffer in BadArgumentsFailCleanly.
DFP Pack(uint32_t func) {
  DFP dfp{};
  dfp.func = func;
  return dfp;
}

class DosFilesTest : public EngineTest {
 protected:
  // Opens `name` with `mode`; 0 on failure (a test failure is recorded).
  uint32_t Open(const char *name, uint32_t mode = kReadWriteDenyNone) {
    // The 0 on failure is the handle Pack cleared, which a failing open leaves in place.
    DFP dfp = Pack(OPEN_FILE_DOS_XB);
    dfp.filename = name;
    dfp.asMode = mode;
    EXPECT_EQ(Call(&dfp), MLX_OK) << name;
    return dfp.handle;
  }
  // seekTo carries the distance in and the new position out. Method 0 counts from the start, 1
  // from the current position and 2 from the end. The field is copied to position even on failure,
  // so a caller can see that it was left alone.
  int32_t Seek(uint32_t handle, uint32_t method, int32_t distance, int32_t *position = nullptr) {
    DFP dfp = Pack(SEEK_FILE_DOS_XB);
    dfp.handle = handle;
    dfp.method = method;
    dfp.seekTo = distance;
    int32_t rc = Call(&dfp);
    if (position != nullptr) *position = dfp.seekTo;
    return rc;
  }
  // bytes carries the length asked for in and the count written out; after a failure *written
  // therefore still shows the length asked for.
  int32_t Write(uint32_t handle, const std::string &bytes, uint32_t *written = nullptr) {
    DFP dfp = Pack(WRITE_FILE_DOS_XB);
    dfp.handle = handle;
    dfp.bytes = static_cast<uint32_t>(bytes.size());
    // The field takes a non-const pointer, and a write just reads from the buffer, so the cast
    // does not lead to changes in the caller's string.
    dfp.bufferData = const_cast<char *>(bytes.data());
    int32_t rc = Call(&dfp);
    if (written != nullptr) *written = dfp.bytes;
    return rc;
  }
  int32_t Expand(uint32_t handle, uint32_t bytes, int32_t *seek_to) {
    DFP dfp = Pack(EXPAND_FILE_DOS_XB);
    dfp.handle = handle;
    dfp.bytes = bytes;
    // Preloaded so that a failing call, which must not touch seekTo, can be told from one that
    // stored a position.
    dfp.seekTo = static_cast<int32_t>(kUntouched);
    int32_t rc = Call(&dfp);
    *seek_to = dfp.seekTo;
    return rc;
  }
  int32_t Close(uint32_t handle) {
    DFP dfp = Pack(CLOSE_FILE_DOS_XB);
    dfp.handle = handle;
    return Call(&dfp);
  }
};

TEST_F(DosFilesTest, CreateWriteReadRoundTrip) {
  DFP create = Pack(CREATE_FILE_DOS_XB);
  create.filename = "new.txt";
  ASSERT_EQ(Call(&create), MLX_OK);
  EXPECT_EQ(FileSizeOf("new.txt"), 0);
  uint32_t handle = Open("new.txt");
  // 0, 1 and 2 are the standard streams, and the engine hands out no handle among them.
  ASSERT_GE(handle, 3u);
  uint32_t written = 0;
  ASSERT_EQ(Write(handle, "hello, world", &written), MLX_OK);
  EXPECT_EQ(written, 12u);
  DFP commit = Pack(COMMIT_FILE_DOS_XB);
  commit.handle = handle;
  EXPECT_EQ(Call(&commit), MLX_OK);
  // Offset 7 is the 'w' of the 12-byte text, which leaves 5 bytes for the read below.
  ASSERT_EQ(Seek(handle, 0, 7), MLX_OK);

  char buffer[32] = {};
  DFP read = Pack(READ_FILE_DOS_XB);
  read.handle = handle;
  read.bytes = sizeof(buffer);
  read.bufferData = buffer;
  ASSERT_EQ(Call(&read), MLX_OK);
  EXPECT_EQ(read.bytes, 5u);  // fewer than asked is not an error
  EXPECT_EQ(std::string(buffer, 5), "world");
  // The previous read replaced bytes with 5, so the buffer size has to be set again before the
  // block is reused.
  read.bytes = sizeof(buffer);
  ASSERT_EQ(Call(&read), MLX_OK);
  EXPECT_EQ(read.bytes, 0u);  // end of file
  EXPECT_EQ(Close(handle), MLX_OK);
  EXPECT_EQ(ReadTextFile("new.txt"), "hello, world");
}

TEST_F(DosFilesTest, CreateOfAnExistingFileFailsAndKeepsIt) {
  WriteTextFile("old.txt", "precious");
  DFP create = Pack(CREATE_FILE_DOS_XB);
  create.filename = "old.txt";
  EXPECT_EQ(Call(&create), MLX_OS_FILE_EXISTS);
  EXPECT_EQ(create.stat, MLX_OS_FILE_EXISTS);
  EXPECT_EQ(ReadTextFile("old.txt"), "precious");
}

TEST_F(DosFilesTest, OpenOfAMissingFileLeavesTheHandle) {
  DFP open = Pack(OPEN_FILE_DOS_XB);
  open.filename = "missing.txt";
  open.asMode = kReadWriteDenyNone;
  open.handle = kUntouched;
  EXPECT_EQ(Call(&open), MLX_OS_FILE_NOT_FOUND);
  EXPECT_EQ(open.stat, MLX_OS_FILE_NOT_FOUND);
  EXPECT_EQ(open.handle, kUntouched);
}

TEST_F(DosFilesTest, SeekFromTheEndGivesTheSize) {
  WriteTextFile("f", std::string(321, 'x'));
  uint32_t handle = Open("f");
  int32_t position = 0;
  ASSERT_EQ(Seek(handle, 2, 0, &position), MLX_OK);
  EXPECT_EQ(position, 321);
  // Method 1 is relative to where the last seek ended: 321 - 21 = 300.
  ASSERT_EQ(Seek(handle, 1, -21, &position), MLX_OK);
  EXPECT_EQ(position, 300);
  // A failing seek leaves seekTo as it was.
  position = 0;
  // 9 is not a known method. The 5 that comes back is the distance passed in, not a position.
  EXPECT_EQ(Seek(handle, 9, 5, &position), MLX_OS_INVALID_PARAMETER);
  EXPECT_EQ(position, 5);
  EXPECT_EQ(Close(handle), MLX_OK);
}

// A write of no bytes sets the file's length to the current position: from 300 bytes, position 10
// cuts to 10, 500 extends to 500 and 0 empties the file.
TEST_F(DosFilesTest, WriteOfZeroBytesCutsOrExtendsAtThePosition) {
  struct Case {
    int32_t position;
    int64_t size;
  } cases[] = {{10, 10}, {500, 500}, {0, 0}};
  for (const Case &c : cases) {
    WriteTextFile("f", std::string(300, 'x'));
    uint32_t handle = Open("f");
    ASSERT_EQ(Seek(handle, 0, c.position), MLX_OK);
    uint32_t written = kUntouched;
    EXPECT_EQ(Write(handle, "", &written), MLX_OK);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(Close(handle), MLX_OK);
    EXPECT_EQ(FileSizeOf("f"), c.size) << c.position;
  }
}

// The new position is the old one plus bytes, and the file ends up at least that long but never
// shorter than before. With 1000 bytes, position 50 and 100 more, the position becomes 150 and the
// size stays 1000.
TEST_F(DosFilesTest, ExpandOnlyEverExtends) {
  struct Case {
    int64_t size_before;
    int32_t position;
    uint32_t bytes;
    int32_t seek_to;
    int64_t size_after;
  } cases[] = {
      {50, 50, 100, 150, 150},     // positioned at the end
      {0, 50, 100, 150, 150},      // positioned beyond the end
      {50, 50, 0, 50, 50},         // 0 bytes: the position, nothing changed
      {1000, 50, 100, 150, 1000},  // already longer: the tail stays
      {150, 50, 100, 150, 150},    // exactly long enough
  };
  for (const Case &c : cases) {
    std::string content(static_cast<size_t>(c.size_before), 'k');
    // A repeating a to z pattern makes bytes that were moved or overwritten show up in the prefix
    // comparison at the end, which a single fill letter could hide.
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 26);
    WriteTextFile("f", content);
    uint32_t handle = Open("f");
    ASSERT_EQ(Seek(handle, 0, c.position), MLX_OK);
    int32_t seek_to = 0;
    EXPECT_EQ(Expand(handle, c.bytes, &seek_to), MLX_OK);
    EXPECT_EQ(seek_to, c.seek_to);
    int32_t position = 0;
    // A move of 0 from the current position reads the file pointer, so this checks that Expand
    // really moved it and did not just report the value.
    ASSERT_EQ(Seek(handle, 1, 0, &position), MLX_OK);
    EXPECT_EQ(position, c.seek_to);
    EXPECT_EQ(Close(handle), MLX_OK);
    EXPECT_EQ(FileSizeOf("f"), c.size_after) << c.size_before << " at " << c.position << " + " << c.bytes;
    std::string after = ReadTextFile("f");
    EXPECT_EQ(after.substr(0, content.size()), content);
  }
}

TEST_F(DosFilesTest, ExpandReportsAFailingWriteAndLeavesSeekTo) {
  WriteTextFile("f", "");
  uint32_t handle = Open("f");
  FaultServices &faults = FaultServices::Instance();
  faults.Install();
  // Armed after the file is open, so the first write that Expand makes is the one to fail. The
  // size of 0 at the end shows that the file did not grow.
  faults.Arm(VECTOR_WRITE_FILE, 1, MLX_OS_DISK_FULL);
  int32_t seek_to = 0;
  EXPECT_EQ(Expand(handle, 100, &seek_to), MLX_OS_DISK_FULL);
  EXPECT_EQ(seek_to, static_cast<int32_t>(kUntouched));
  EXPECT_EQ(Close(handle), MLX_OK);
  EXPECT_EQ(FileSizeOf("f"), 0);
}

TEST_F(DosFilesTest, AccessChecksTheModeAndKeepsTheHandle) {
  WriteTextFile("f", "x");
  DFP access = Pack(ACCESS_FILE_DOS_XB);
  access.filename = "f";
  access.asMode = kReadWriteDenyNone;
  access.handle = kUntouched;
  EXPECT_EQ(Call(&access), MLX_OK);
  EXPECT_EQ(access.handle, kUntouched);
  // The probe's handle was closed again: an exclusive open still succeeds.
  uint32_t handle = Open("f", MARLIX_OPEN_READ_WRITE | MARLIX_SHARE_DENY_READ_WRITE);
  EXPECT_EQ(Close(handle), MLX_OK);
  access.filename = "missing";
  EXPECT_EQ(Call(&access), MLX_OS_FILE_NOT_FOUND);
  EXPECT_EQ(access.handle, kUntouched);
}

TEST_F(DosFilesTest, AccessFailsWhileAnotherProcessDeniesAll) {
  WriteTextFile("f", "x");
  // The child never closes the file, so its exit is what ends the hold. It reports ready even if
  // its open failed; that result comes out through Join.
  test::ChildProcess holder([](test::ChildChannel &channel) {
    DFP open = Pack(OPEN_FILE_DOS_XB);
    open.filename = "f";
    open.asMode = MARLIX_OPEN_READ_WRITE | MARLIX_SHARE_DENY_READ_WRITE;
    int32_t rc = MARLIX(&open);
    channel.Ready();
    channel.WaitForParent();
    return rc;
  });
  ASSERT_TRUE(holder.WaitReady());
  DFP access = Pack(ACCESS_FILE_DOS_XB);
  access.filename = "f";
  access.asMode = MARLIX_OPEN_READ_ONLY | MARLIX_SHARE_DENY_NONE;
  access.handle = kUntouched;
  // Even a read-only probe that denies nothing is refused, because the holder denies all sharing.
  EXPECT_EQ(Call(&access), MLX_OS_SHARING_VIOLATION);
  EXPECT_EQ(access.handle, kUntouched);
  holder.Signal();
  // Joining before the second probe matters: the hold is certain to be gone only when the child
  // has ended.
  EXPECT_EQ(holder.Join(), MLX_OK);
  access.stat = 0;
  EXPECT_EQ(Call(&access), MLX_OK);
}

TEST_F(DosFilesTest, RenameDeleteAndMakeDir) {
  WriteTextFile("a", "A");
  WriteTextFile("b", "B");
  DFP rename = Pack(RENAME_FILE_DOS_XB);
  rename.filename = "a";
  rename.newName = "b";
  // Unlike POSIX rename, which replaces an existing target, this one refuses and leaves both files
  // as they were, so "a" can still be renamed to "c" below.
  EXPECT_EQ(Call(&rename), MLX_OS_FILE_EXISTS);
  EXPECT_EQ(ReadTextFile("b"), "B");
  rename.newName = "c";
  EXPECT_EQ(Call(&rename), MLX_OK);
  EXPECT_EQ(ReadTextFile("c"), "A");
  EXPECT_FALSE(test::FileExists("a"));

  DFP remove = Pack(DELETE_FILE_DOS_XB);
  remove.filename = "c";
  EXPECT_EQ(Call(&remove), MLX_OK);
  EXPECT_FALSE(test::FileExists("c"));
  EXPECT_EQ(Call(&remove), MLX_OS_FILE_NOT_FOUND);

  DFP mkdir_pack = Pack(MAKE_DIR_DOS_XB);
  mkdir_pack.filename = "sub";
  EXPECT_EQ(Call(&mkdir_pack), MLX_OK);
  struct stat info {};
  ASSERT_EQ(stat("sub", &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(Call(&mkdir_pack), MLX_OS_FILE_EXISTS);
  mkdir_pack.filename = "no/such/parent";
  // A missing parent directory has its own code, distinct from that of a missing file.
  EXPECT_EQ(Call(&mkdir_pack), MLX_OS_PATH_NOT_FOUND);
}

// Handle 1 lies in the range reserved for the standard streams and gets MLX_BAD_OS_HANDLE, while
// 9999 is in the allowed range but not open and gets the system's invalid-handle code. The return
// value and stat must agree in each row.
TEST_F(DosFilesTest, BadArgumentsFailCleanly) {
  struct Case {
    uint32_t func;
    bool null_name;
    uint32_t handle;
    int32_t code;
  } cases[] = {
      {DELETE_FILE_DOS_XB, true, 0, MLX_OS_INVALID_PARAMETER},  {RENAME_FILE_DOS_XB, true, 0, MLX_OS_INVALID_PARAMETER},
      {CREATE_FILE_DOS_XB, true, 0, MLX_OS_INVALID_PARAMETER},  {OPEN_FILE_DOS_XB, true, 0, MLX_OS_INVALID_PARAMETER},
      {ACCESS_FILE_DOS_XB, true, 0, MLX_OS_INVALID_PARAMETER},  {MAKE_DIR_DOS_XB, true, 0, MLX_OS_INVALID_PARAMETER},
      {CLOSE_FILE_DOS_XB, false, 1, MLX_BAD_OS_HANDLE},         {CLOSE_FILE_DOS_XB, false, 9999, MLX_OS_INVALID_HANDLE},
      {COMMIT_FILE_DOS_XB, false, 9999, MLX_OS_INVALID_HANDLE}, {SEEK_FILE_DOS_XB, false, 9999, MLX_OS_INVALID_HANDLE},
  };
  for (const Case &c : cases) {
    DFP dfp = Pack(c.func);
    // Rows that test the handle still carry a name, so a null name cannot be the cause of their
    // failure.
    dfp.filename = c.null_name ? nullptr : "x";
    dfp.handle = c.handle;
    EXPECT_EQ(Call(&dfp), c.code) << "code " << c.func;
    EXPECT_EQ(dfp.stat, c.code);
  }
  // A read or write with bytes but no buffer.
  WriteTextFile("f", "abc");
  uint32_t handle = Open("f");
  for (uint32_t func : {READ_FILE_DOS_XB, WRITE_FILE_DOS_XB}) {
    DFP dfp = Pack(func);
    dfp.handle = handle;
    dfp.bytes = 3;
    EXPECT_EQ(Call(&dfp), MLX_OS_INVALID_PARAMETER);
    EXPECT_EQ(dfp.bytes, 3u);
  }
  EXPECT_EQ(Close(handle), MLX_OK);
  EXPECT_EQ(ReadTextFile("f"), "abc");
}

TEST_F(DosFilesTest, ReplacedServicesApplyToTheDosFunctions) {
  WriteTextFile("f", "");
  uint32_t handle = Open("f");
  FaultServices &faults = FaultServices::Instance();
  faults.Install();
  faults.Arm(VECTOR_WRITE_FILE, 1, MLX_OS_DISK_FULL);
  uint32_t written = kUntouched;
  EXPECT_EQ(Write(handle, "data", &written), MLX_OS_DISK_FULL);
  EXPECT_EQ(written, 4u);  // output not written on failure
  // The service now reports fewer bytes than asked, and the engine turns that short count into a
  // disk-full error.
  faults.ArmEffect(VECTOR_WRITE_FILE, 1, FaultServices::Effect::kShortCount);
  EXPECT_EQ(Write(handle, "data", &written), MLX_OS_DISK_FULL);
  faults.Disarm();
  EXPECT_EQ(Write(handle, "data", &written), MLX_OK);
  // Arming and disarming do not reset the counter: the two failed writes and the good one make 3.
  EXPECT_EQ(faults.Calls(VECTOR_WRITE_FILE), 3u);
  EXPECT_EQ(Close(handle), MLX_OK);
  EXPECT_EQ(faults.Calls(VECTOR_CLOSE_FILE), 1u);
}

// Stands in for the open service and claims success with handle 1. Its signature must match the
// service's, since installing it goes through an integer cast that the compiler cannot check.
int32_t OpenGivingHandleOne(const char *, uint32_t, uint32_t *handle) {
  *handle = 1;
  return MLX_OK;
}

TEST_F(DosFilesTest, OpenAndAccessRefuseHandlesBelowThree) {
  ASSERT_EQ(test::SetVectorEntry(VECTOR_OPEN_FILE, reinterpret_cast<uintptr_t>(&OpenGivingHandleOne)), MLX_OK);
  // The service reports success, so the refusal comes from the engine's own check of the handle.
  // The file "f" need not exist.
  for (uint32_t func : {OPEN_FILE_DOS_XB, ACCESS_FILE_DOS_XB}) {
    DFP dfp = Pack(func);
    dfp.filename = "f";
    dfp.handle = kUntouched;
    EXPECT_EQ(Call(&dfp), MLX_BAD_OS_HANDLE);
    EXPECT_EQ(dfp.handle, kUntouched);
  }
}

TEST_F(DosFilesTest, OpenInAProcessWithoutStdinIsRefused) {
  WriteTextFile("f", "x");
  int32_t result = test::RunInChild([] {
    // The system gives out the lowest free descriptor, so with 0 closed the next open gets 0. This
    // runs in a child because it would take stdin away from the whole test process.
    close(0);
    DFP dfp = Pack(OPEN_FILE_DOS_XB);
    dfp.filename = "f";
    dfp.asMode = kReadWriteDenyNone;
    dfp.handle = kUntouched;
    int32_t rc = MARLIX(&dfp);
    // -1 separates a changed handle or a wrong stat from the engine's own codes. Had the refused
    // open kept descriptor 0, the second would get a higher number and succeed, and the final
    // comparison would fail.
    if (dfp.handle != kUntouched || dfp.stat != rc) return -1;
    // Descriptor 0 was not kept, so the next open gets it again.
    rc = MARLIX(&dfp);
    return rc;
  });
  EXPECT_EQ(result, MLX_BAD_OS_HANDLE);
}

}  // namespace
}  // namespace marlix

// The file services and their call paths: sizes set by a write of 0 bytes,
// the checks applied to every routine (handles below 3, short writes), error
// numbers, sharing modes between opens, and the composite operations.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/core/engine_state.h"
#include "engine/platform/services.h"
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

// Deny-none blocks nobody by itself, so a second open of the same file succeeds as long as that
// one denies nothing the first uses.
constexpr uint32_t kReadWriteDenyNone = MARLIX_OPEN_READ_WRITE | MARLIX_SHARE_DENY_NONE;

// Files are named by bare relative names, so the text-file helpers and the services have to run in
// the same working directory.
class PlatformFilesTest : public EngineTest {
 protected:
  // Uses EXPECT because gtest's ASSERT macros need a function returning void. After a failed open
  // the test therefore runs on, normally with handle 0, which the services refuse.
  uint32_t OpenOrFail(const char *path, uint32_t mode = kReadWriteDenyNone) {
    uint32_t handle = 0;
    EXPECT_EQ(svc::OpenFile(path, mode, &handle), MLX_OK) << path;
    return handle;
  }
};

TEST_F(PlatformFilesTest, WriteOfZeroBytesSetsTheSizeAtThePosition) {
  // Each case starts from 300 bytes: position 100 cuts the file, 500 extends it with NULs, 300
  // leaves it alone and 0 empties it.
  struct Case {
    int32_t position;
    int64_t size_after;
  } cases[] = {{100, 100}, {500, 500}, {300, 300}, {0, 0}};
  for (const Case &c : cases) {
    // Written anew each round, because the case before has changed the size.
    WriteTextFile("f", std::string(300, 'x'));
    uint32_t handle = OpenOrFail("f");
    // SeekFile takes the distance and returns the new position through the same variable, so the
    // constant case needs a copy.
    int32_t position = c.position;
    ASSERT_EQ(svc::SeekFile(handle, 0, &position), MLX_OK);
    uint32_t count = 0;
    // With a count of 0 no byte is read from the buffer, so null is accepted.
    EXPECT_EQ(svc::WriteFile(handle, &count, nullptr), MLX_OK);
    EXPECT_EQ(svc::CloseFile(handle), MLX_OK);
    EXPECT_EQ(FileSizeOf("f"), c.size_after) << "position " << c.position;
    std::string bytes = ReadTextFile("f");
    // The old bytes that must survive: 100 for size 100, but 300 for size 500, where the other 200
    // have to read as NUL.
    size_t kept = std::min<size_t>(300, static_cast<size_t>(c.size_after));
    EXPECT_EQ(bytes.substr(0, kept), std::string(kept, 'x'));
    EXPECT_EQ(bytes.substr(kept), std::string(bytes.size() - kept, '\0'));
  }
}

TEST_F(PlatformFilesTest, OpenRefusesDescriptorZeroInAProcessWithoutStdin) {
  WriteTextFile("f", "data");
  // Run in a child so that closing descriptor 0 does not touch the test process.
  int32_t result = test::RunInChild([] {
    // POSIX gives out the lowest free descriptor, so the next open in this process would get 0.
    close(0);
    uint32_t handle = 77;
    int32_t rc = svc::OpenFile("f", kReadWriteDenyNone, &handle);
    // Refused, the output untouched, and descriptor 0 not left open.
    if (handle != 77) return -1;
    // F_GETFD gives -1 on a closed descriptor. Any other value means the service refused the
    // handle but left the file open behind it.
    if (fcntl(0, F_GETFD) != -1) return -2;
    return rc;
  });
  EXPECT_EQ(result, MLX_BAD_OS_HANDLE);
}

// A replacement open routine that claims success with handle 2 and opens nothing. It is installed
// through an integer address, so no compiler checks that its signature fits the vector entry.
int32_t OpenGivingHandleTwo(const char *, uint32_t, uint32_t *handle) {
  *handle = 2;
  return MLX_OK;
}

// The lower bound applies to what a routine returns, so it holds for replacements as well as for
// the built-in open.
TEST_F(PlatformFilesTest, OpenRefusesAReplacementHandleBelowThree) {
  ASSERT_EQ(test::SetVectorEntry(VECTOR_OPEN_FILE, reinterpret_cast<uintptr_t>(&OpenGivingHandleTwo)), MLX_OK);
  uint32_t handle = 99;
  EXPECT_EQ(svc::OpenFile("anything", 0, &handle), MLX_BAD_OS_HANDLE);
  // A caller that ignores the code must not find the refused 2 in its variable.
  EXPECT_EQ(handle, 99u);
}

TEST_F(PlatformFilesTest, CloseRefusesHandlesBelowThree) {
  for (uint32_t handle : {0u, 1u, 2u}) EXPECT_EQ(svc::CloseFile(handle), MLX_BAD_OS_HANDLE) << handle;
  // Descriptor 1 is still open, so the refusal came before any close was tried.
  EXPECT_NE(fcntl(1, F_GETFD), -1);
}

// A write routine may report success and still say it wrote fewer bytes than asked. Both the plain
// write and WriteAt have to turn that into a disk-full error.
TEST_F(PlatformFilesTest, ReplacementWriteReportingAShortCountFails) {
  FaultServices &faults = FaultServices::Instance();
  faults.Install();
  uint32_t handle = 0;
  // CreateFile takes a non-const pointer and hands back no handle, hence the cast and the separate
  // open that follows.
  ASSERT_EQ(svc::CreateFile(const_cast<char *>("f")), MLX_OK);
  ASSERT_EQ(svc::OpenFile("f", kReadWriteDenyNone, &handle), MLX_OK);
  // The 1 selects the first write after arming, which is the WriteFile below.
  faults.ArmEffect(VECTOR_WRITE_FILE, 1, FaultServices::Effect::kShortCount);
  uint32_t count = 10;
  EXPECT_EQ(svc::WriteFile(handle, &count, "0123456789"), MLX_OS_DISK_FULL);
  EXPECT_TRUE(faults.Fired());
  // Armed again so that the next write, the one made inside WriteAt, is hit too.
  faults.ArmEffect(VECTOR_WRITE_FILE, 1, FaultServices::Effect::kShortCount);
  EXPECT_EQ(svc::WriteAt(handle, 0, "0123456789", 10), MLX_OS_DISK_FULL);
  // From here writes go through unchanged, which shows that the handle still works after the two
  // failures.
  faults.Disarm();
  EXPECT_EQ(svc::WriteAt(handle, 0, "0123456789", 10), MLX_OK);
  EXPECT_EQ(svc::CloseFile(handle), MLX_OK);
}

// ReadAt is all or nothing: 4 + 6 = 10 ends exactly at the end of the file and succeeds, while 6 +
// 6 = 12 passes it and fails, although four bytes were there to read.
TEST_F(PlatformFilesTest, ReadAtFailsWithEndOfFileWhenShort) {
  WriteTextFile("f", "0123456789");
  uint32_t handle = OpenOrFail("f");
  char buffer[8] = {};
  EXPECT_EQ(svc::ReadAt(handle, 4, buffer, 6), MLX_OK);
  EXPECT_EQ(std::string(buffer, 6), "456789");
  EXPECT_EQ(svc::ReadAt(handle, 6, buffer, 6), MLX_OS_HANDLE_EOF);
  EXPECT_EQ(svc::ReadAt(handle, 100, buffer, 1), MLX_OS_HANDLE_EOF);
  // The plain read reports a short count without an error.
  int32_t position = 8;
  // Two bytes remain after position 8, so a request for six comes back with a count of 2.
  ASSERT_EQ(svc::SeekFile(handle, 0, &position), MLX_OK);
  uint32_t count = 6;
  EXPECT_EQ(svc::ReadFile(handle, &count, buffer), MLX_OK);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(svc::CloseFile(handle), MLX_OK);
}

// The cases share one handle and run in order, each starting from the position the one before
// left. Inserting or moving a case changes the expected positions after it.
TEST_F(PlatformFilesTest, SeekKeepsPositionsWithinThirtyTwoBits) {
  WriteTextFile("f", std::string(50, 'x'));
  uint32_t handle = OpenOrFail("f");
  // Method 0 counts from the start, 1 from the current position, 2 from the end. In a file of 50
  // bytes, 2 with -20 gives 30, and 1 with -31 would then give -1 and is refused.
  struct Case {
    uint32_t method;
    int32_t distance;
    int32_t code;
    int32_t position;
  } cases[] = {
      {0, 10, MLX_OK, 10},
      {1, 5, MLX_OK, 15},
      {2, 0, MLX_OK, 50},
      {2, -20, MLX_OK, 30},
      {1, -31, MLX_OS_INVALID_PARAMETER, 30},  // before the start: not moved
      {3, 0, MLX_OS_INVALID_PARAMETER, 30},    // no such method
      {0, 0x7FFFFFFF, MLX_OK, 0x7FFFFFFF},
      {1, 1, MLX_OS_INVALID_PARAMETER, 0x7FFFFFFF},  // beyond 31 bits
  };
  for (const Case &c : cases) {
    int32_t offset = c.distance;
    EXPECT_EQ(svc::SeekFile(handle, c.method, &offset), c.code) << c.method << " " << c.distance;
    int32_t now = 0;
    // Method 1 with distance 0 reports the position without moving it, so this also checks that a
    // refused seek left it alone.
    ASSERT_EQ(svc::SeekFile(handle, 1, &now), MLX_OK);
    EXPECT_EQ(now, c.position) << c.method << " " << c.distance;
  }
  EXPECT_EQ(svc::CloseFile(handle), MLX_OK);
}

TEST_F(PlatformFilesTest, FileSizeKeepsThePosition) {
  WriteTextFile("f", std::string(1234, 'x'));
  uint32_t handle = OpenOrFail("f");
  // A position that is neither the start nor the end, so a size query that seeks to the end and
  // does not come back would show up.
  int32_t position = 77;
  ASSERT_EQ(svc::SeekFile(handle, 0, &position), MLX_OK);
  uint32_t size = 0;
  EXPECT_EQ(svc::FileSize(handle, &size), MLX_OK);
  EXPECT_EQ(size, 1234u);
  int32_t now = 0;
  ASSERT_EQ(svc::SeekFile(handle, 1, &now), MLX_OK);
  EXPECT_EQ(now, 77);
  // The new size lies below the current position 77. The size is then checked by name, after the
  // close.
  EXPECT_EQ(svc::SetFileSize(handle, 10), MLX_OK);
  EXPECT_EQ(svc::CloseFile(handle), MLX_OK);
  EXPECT_EQ(FileSizeOf("f"), 10);
}

TEST_F(PlatformFilesTest, ErrorsUseTheSharedNumbering) {
  WriteTextFile("exists", "keep");
  WriteTextFile("other", "other");
  // A directory is needed to see how open, delete and create-directory report one that stands in
  // their way.
  ASSERT_EQ(mkdir("dir", 0777), 0);
  uint32_t handle = 0;
  EXPECT_EQ(svc::OpenFile("missing", 0, &handle), MLX_OS_FILE_NOT_FOUND);
  // A missing directory in the path has its own code, apart from that for a missing file in an
  // existing directory.
  EXPECT_EQ(svc::OpenFile("nodir/missing", 0, &handle), MLX_OS_PATH_NOT_FOUND);
  EXPECT_EQ(svc::OpenFile("dir", 0, &handle), MLX_OS_ACCESS_DENIED);
  // The file exists, so the refusal comes from the mode alone.
  EXPECT_EQ(svc::OpenFile("exists", MARLIX_OPEN_READ_WRITE | 0x50, &handle), MLX_OS_INVALID_PARAMETER);
  // 5000 characters is more than the 4096 that GetSystemInfo gives as the longest path.
  EXPECT_EQ(svc::OpenFile(std::string(5000, 'n').c_str(), 0, &handle), MLX_OS_FILENAME_TOO_LONG);
  EXPECT_EQ(svc::CreateFile(const_cast<char *>("exists")), MLX_OS_FILE_EXISTS);
  // The refused create must not have truncated the file.
  EXPECT_EQ(ReadTextFile("exists"), "keep");
  EXPECT_EQ(svc::CreateFile(const_cast<char *>("nodir/new")), MLX_OS_PATH_NOT_FOUND);
  EXPECT_EQ(svc::DeleteFile("missing"), MLX_OS_FILE_NOT_FOUND);
  EXPECT_EQ(svc::DeleteFile("dir"), MLX_OS_ACCESS_DENIED);
  EXPECT_EQ(svc::MakeDir("dir"), MLX_OS_FILE_EXISTS);
  // A rename never replaces an existing file.
  EXPECT_EQ(svc::RenameFile("other", "exists"), MLX_OS_FILE_EXISTS);
  // A POSIX rename would silently replace the target, so both files are checked: neither was lost
  // or moved.
  EXPECT_EQ(ReadTextFile("exists"), "keep");
  EXPECT_EQ(ReadTextFile("other"), "other");
  EXPECT_EQ(svc::RenameFile("missing", "new"), MLX_OS_FILE_NOT_FOUND);
  EXPECT_EQ(svc::RenameFile("other", "renamed"), MLX_OK);
  EXPECT_EQ(ReadTextFile("renamed"), "other");
  // 12345 passes the check for handles below 3, so the error is the one for a handle that is not
  // open, not MLX_BAD_OS_HANDLE.
  EXPECT_EQ(svc::CloseFile(12345), MLX_OS_INVALID_HANDLE);
}

int32_t CreateReporting110(char *) { return MLX_OS_OPEN_FAILED_EXISTS; }
int32_t CreateReporting183(char *) { return MLX_OS_ALREADY_EXISTS; }

// Replacement routines may report an existing file with other codes. They are folded into one
// because the retry for unique names acts on 80 only.
TEST_F(PlatformFilesTest, CreateReportsEveryExistsCodeAs80) {
  for (auto fn : {&CreateReporting110, &CreateReporting183}) {
    ASSERT_EQ(test::SetVectorEntry(VECTOR_CREATE_FILE, reinterpret_cast<uintptr_t>(fn)), MLX_OK);
    EXPECT_EQ(svc::CreateFile(const_cast<char *>("x")), MLX_OS_FILE_EXISTS);
  }
}

// Sharing modes between two opens of one file (each open is its own open
// file description, as in two processes).
TEST_F(PlatformFilesTest, SharingModesDecideWhetherASecondOpenSucceeds) {
  // Each mode is one access value combined with one sharing value.
  constexpr uint32_t R = MARLIX_OPEN_READ_ONLY, W = MARLIX_OPEN_WRITE_ONLY, RW = MARLIX_OPEN_READ_WRITE;
  constexpr uint32_t COMPAT = MARLIX_SHARE_COMPAT, DRW = MARLIX_SHARE_DENY_READ_WRITE, DW = MARLIX_SHARE_DENY_WRITE,
                     DR = MARLIX_SHARE_DENY_READ, DN = MARLIX_SHARE_DENY_NONE;
  // The check runs both ways: the first open's denial against the second's access, and the
  // second's denial against the first's access. A second open denying writes passes over a first
  // that only reads, but fails over one that may write. Compatibility mode conflicts here even
  // with itself.
  struct Case {
    uint32_t first;
    uint32_t second;
    int32_t code;
  } cases[] = {
      {RW | DN, RW | DN, MLX_OK},
      {R | DN, R | DN, MLX_OK},
      {RW | DRW, R | DN, MLX_OS_SHARING_VIOLATION},
      {R | DN, R | DRW, MLX_OS_SHARING_VIOLATION},  // would deny the first one's reading
      {R | DW, R | DN, MLX_OK},
      {R | DW, RW | DN, MLX_OS_SHARING_VIOLATION},
      {R | DN, RW | DW, MLX_OK},                    // the first one only reads
      {RW | DN, R | DW, MLX_OS_SHARING_VIOLATION},  // the first one writes
      {R | DR, R | DN, MLX_OS_SHARING_VIOLATION},
      {R | DR, W | DN, MLX_OK},
      {W | DN, R | DR, MLX_OK},
      {W | DN, R | DW, MLX_OS_SHARING_VIOLATION},
      {R | COMPAT, R | COMPAT, MLX_OS_SHARING_VIOLATION},
      {R | COMPAT, R | DN, MLX_OS_SHARING_VIOLATION},
  };
  WriteTextFile("shared", "content");
  for (const Case &c : cases) {
    uint32_t first = 0, second = 0;
    ASSERT_EQ(svc::OpenFile("shared", c.first, &first), MLX_OK) << std::hex << c.first;
    int32_t rc = svc::OpenFile("shared", c.second, &second);
    EXPECT_EQ(rc, c.code) << std::hex << c.first << " then " << c.second;
    // A refused open gave no handle, so there is nothing to close.
    if (rc == MLX_OK) {
      EXPECT_EQ(svc::CloseFile(second), MLX_OK);
    }
    // The first open has to end before the second mode is tried alone. That attempt would also
    // fail if a refused open had left a claim behind.
    EXPECT_EQ(svc::CloseFile(first), MLX_OK);
    // Closing drops the claims: the second mode now opens alone.
    ASSERT_EQ(svc::OpenFile("shared", c.second, &second), MLX_OK);
    EXPECT_EQ(svc::CloseFile(second), MLX_OK);
  }
}

// The claims have to be visible outside the process that made them, so a table kept in one
// process's memory would not be enough.
TEST_F(PlatformFilesTest, SharingViolationBetweenProcesses) {
  WriteTextFile("shared", "content");
  uint32_t handle = OpenOrFail("shared", MARLIX_OPEN_READ_WRITE | MARLIX_SHARE_DENY_READ_WRITE);
  // Run twice, with the parent's handle open and then closed, so that this handle is the only
  // difference between the two results.
  auto open_in_child = [] {
    uint32_t other = 0;
    int32_t rc = svc::OpenFile("shared", MARLIX_OPEN_READ_ONLY | MARLIX_SHARE_DENY_NONE, &other);
    if (rc == MLX_OK) (void)svc::CloseFile(other);
    return rc;
  };
  EXPECT_EQ(test::RunInChild(open_in_child), MLX_OS_SHARING_VIOLATION);
  EXPECT_EQ(svc::CloseFile(handle), MLX_OK);
  EXPECT_EQ(test::RunInChild(open_in_child), MLX_OK);
}

TEST_F(PlatformFilesTest, ReadOnlyHandleCannotWrite) {
  WriteTextFile("f", "abc");
  uint32_t handle = OpenOrFail("f", MARLIX_OPEN_READ_ONLY | MARLIX_SHARE_DENY_NONE);
  uint32_t count = 1;
  EXPECT_EQ(svc::WriteFile(handle, &count, "z"), MLX_OS_ACCESS_DENIED);
  // A write of 0 bytes would cut the file to the position, here 0, so it needs write access as
  // much as a write of data does.
  count = 0;
  EXPECT_EQ(svc::WriteFile(handle, &count, nullptr), MLX_OS_ACCESS_DENIED);
  // Also where the size would not change: at the end of the file.
  int32_t end = 3;
  ASSERT_EQ(svc::SeekFile(handle, 0, &end), MLX_OK);
  // Setting size 3 on a file of 3 bytes changes nothing. It is still refused, so the result
  // depends on the handle and not on the position.
  EXPECT_EQ(svc::WriteFile(handle, &count, nullptr), MLX_OS_ACCESS_DENIED);
  EXPECT_EQ(svc::CloseFile(handle), MLX_OK);
  EXPECT_EQ(ReadTextFile("f"), "abc");
}

// The unique name: 8 hex digits of hours | 0x80, minutes, seconds and
// hundredths; a clash increments the first digit once.
TEST_F(PlatformFilesTest, UniqueNamesWithinOneHundredthOfASecond) {
  FaultServices &faults = FaultServices::Instance();
  faults.Install();
  // Packed with hours in the low byte, then minutes, seconds and hundredths. 13 is 0x0D, and with
  // 0x80 gives 8D, so the name is 8D050907.
  faults.FixDateTime(13 | 5 << 8 | 9 << 16 | 7u << 24, 2024, 0);
  ASSERT_EQ(mkdir("work", 0777), 0);
  std::vector<char> buffer(MaxPathLength() + 1, '\0');
  // The buffer is input and output: it brings the directory and comes back with the name added. It
  // is therefore reset before each call.
  auto make = [&buffer] {
    std::memset(buffer.data(), 0, buffer.size());
    std::strcpy(buffer.data(), "work/");
    return svc::CreateUniqueFile(buffer.data(), MaxPathLength());
  };
  ASSERT_EQ(make(), MLX_OK);
  EXPECT_STREQ(buffer.data(), "work/8D050907");
  ASSERT_EQ(make(), MLX_OK);
  EXPECT_STREQ(buffer.data(), "work/9D050907");
  // Both 8D050907 and 9D050907 now exist, and there is no third attempt.
  EXPECT_EQ(make(), MLX_OS_FILE_EXISTS);
  EXPECT_TRUE(test::FileExists("work/8D050907"));
  EXPECT_TRUE(test::FileExists("work/9D050907"));
  // One create for the first call, two for the second and two for the third.
  EXPECT_EQ(faults.Calls(VECTOR_CREATE_FILE), 5u);

  // Another error than 80 is not retried.
  faults.Arm(VECTOR_CREATE_FILE, 1, MLX_OS_ACCESS_DENIED);
  // A new time gives a name not used yet, so only the armed error can make the create fail.
  faults.FixDateTime(1 | 2 << 8 | 3 << 16 | 4u << 24, 2024, 0);
  // Clears the five earlier calls from the count. The armed error stays in force.
  faults.ResetCounts();
  EXPECT_EQ(make(), MLX_OS_ACCESS_DENIED);
  EXPECT_EQ(faults.Calls(VECTOR_CREATE_FILE), 1u);
}

TEST_F(PlatformFilesTest, UniqueNameGoesToTheBufferStartWithoutATerminator) {
  FaultServices &faults = FaultServices::Instance();
  faults.Install();
  faults.FixDateTime(0 | 0 << 8 | 1 << 16 | 2u << 24, 2024, 0);
  // No NUL lies within the first MaxPathLength() characters, so there is no end of a directory
  // after which the name could be placed.
  std::vector<char> buffer(MaxPathLength() + 1, 'x');
  buffer.back() = '\0';
  ASSERT_EQ(svc::CreateUniqueFile(buffer.data(), MaxPathLength()), MLX_OK);
  // The string ends after eight digits, so a terminator was written over the x that stood there.
  EXPECT_STREQ(buffer.data(), "80000102");
  EXPECT_TRUE(test::FileExists("80000102"));
}

// Upper-cases up to the first NUL and clears the rest of the field, so the "zz" behind "abc" turns
// into NULs. Lengths are given to std::string explicitly because the literals contain NULs.
TEST_F(PlatformFilesTest, UpperCaseFieldZeroFillsAfterTheString) {
  struct Case {
    std::string field;
    uint32_t length;
    std::string expected;
  } cases[] = {
      {std::string("abc\0zz", 6), 6, std::string("ABC\0\0\0", 6)},
      {"name", 4, "NAME"},                                                    // no terminator inside the field
      {std::string("ab\0", 3), 0, std::string("ab\0", 3)},                    // length 0 does nothing
      {std::string("\x81\x83\x87x", 4), 4, std::string("\x9A\x83\x80X", 4)},  // code page 437
  };
  for (const Case &c : cases) {
    std::string field = c.field;
    EXPECT_EQ(svc::UpperCaseField(field.data(), c.length), MLX_OK);
    // A std::string comparison also covers the bytes after the first NUL.
    EXPECT_EQ(field, c.expected);
  }
  char text[] = "abcdef";
  // The plain routine stops after three characters and leaves the others as they were, without
  // filling.
  EXPECT_EQ(svc::UpperCase(text, 3), MLX_OK);
  EXPECT_STREQ(text, "ABCdef");
}

}  // namespace
}  // namespace marlix

// Index-file functions through the entry point: CreateIndex with and without
// a data file, OpenIndex and its refusal of old, foreign and damaged files,
// CloseIndex, StatIndex, and the header read, flush, copy and zap.
#include "engine/index/index_file.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/index/index_control_block.h"
#include "engine/platform/services.h"
#include "engine/util/byte_order.h"
#include "marlix.h"
#include "support/engine_test.h"
#include "support/fault_services.h"

namespace marlix::test {
namespace {

// Shared mode for both data and index files, because several tests read or rewrite k.ix3 on disk
// while the engine still holds it open.
constexpr uint32_t kShared = MARLIX_OPEN_READ_WRITE | MARLIX_SHARE_DENY_NONE;

// Counts the entries of /proc/self/fd, or gives -1 when it cannot be listed. The count includes
// ".", ".." and the descriptor of the listing itself, so only the difference between two calls
// means anything.
int OpenDescriptors() {
  int n = 0;
  DIR *dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  while (readdir(dir) != nullptr) ++n;
  closedir(dir);
  return n;
}

FD Field(const char *name, char type, uint8_t length) {
  FD fd{};
  // Copying one byte less than the array into the zeroed FD keeps the last byte 0, so a name that
  // is too long is cut but still terminated.
  std::strncpy(fd.fieldName, name, sizeof fd.fieldName - 1);
  fd.fieldType = type;
  fd.fieldLen = length;
  return fd;
}

// Drives the index functions through parameter blocks as a program would, while Block gives direct
// access to the engine's control block. Tests use that access to put the header into states, such
// as a key count without keys, that would otherwise need a real tree.
class IndexFileTest : public EngineTest {
 protected:
  // A data file with LNAME C10, FNAME C10, NAME20 C20, opened shared.
  uint32_t MakeDataFile(const char *name = "people.dbf") {
    // Field offsets count from the byte after the record's tag: LNAME at 0, FNAME at 10, NAME20 at
    // 20. The key part words checked below rest on this order and these lengths.
    std::vector<FD> fields = {Field("LNAME", 'C', 10), Field("FNAME", 'C', 10), Field("NAME20", 'C', 20)};
    CDP cdp{};
    cdp.func = CREATE_DATA_XB;
    cdp.filename = name;
    cdp.noFields = static_cast<uint32_t>(fields.size());
    cdp.fieldListPtr = fields.data();
    cdp.fileID = 0x03;
    // EXPECT rather than ASSERT, since the ASSERT macros return without a value and so compile
    // only in void functions.
    EXPECT_EQ(Call(&cdp), MLX_OK);
    OP op{};
    op.func = OPEN_DATA_XB;
    op.filename = name;
    op.asMode = kShared;
    EXPECT_EQ(Call(&op), MLX_OK);
    return op.handle;
  }

  // Fills a block without calling the engine, so that a test can add a code page or collate table
  // first. Only the pointers to name and expression are kept, so both strings must outlive the
  // call. A link of -1 means no data file. Bits 0-7 of sort are the sort type, bits 8-15 the key
  // length, and 0x10000 allows duplicates: 0x10801 is type 1, 8 bytes, duplicates allowed.
  static CIP Pack(const char *name, const char *expr, int32_t link, uint32_t sort, uint32_t node_size = 512) {
    CIP cip{};
    cip.func = CREATE_INDEX_XB;
    cip.filename = name;
    cip.keyExp = expr;
    cip.xbLink = link;
    cip.sortFunction = sort;
    cip.nodeSize = node_size;
    return cip;
  }

  int32_t Create(const char *name, const char *expr, int32_t link, uint32_t sort, uint32_t node_size = 512) {
    CIP cip = Pack(name, expr, link, sort, node_size);
    return Call(&cip);
  }

  // Assigns *handle whatever the result, so a failed open overwrites the handle the caller had
  // there.
  int32_t Open(const char *name, uint32_t *handle, int32_t link = -1) {
    OP op{};
    op.func = OPEN_INDEX_XB;
    op.filename = name;
    op.asMode = kShared;
    op.xbLink = link;
    int32_t rc = Call(&op);
    *handle = op.handle;
    return rc;
  }

  // Serves the functions whose only argument is a handle; StatIndex has its own block, SIP, and is
  // called separately.
  int32_t HandleCall(uint32_t func, uint32_t handle) {
    HP hp{};
    hp.func = func;
    hp.handle = handle;
    return Call(&hp);
  }

  // The pointer leads into the engine's own block, not to a copy, so it must not be used once the
  // index has been closed and the block freed.
  IndexControlBlock *Block(uint32_t handle) {
    IndexControlBlock *icb = nullptr;
    EXPECT_EQ(FindIndexFile(handle, &icb), MLX_OK);
    return icb;
  }

  // A new key-only index "k.ix3" (8-byte keys), opened.
  uint32_t MakeKeyIndex(uint32_t sort = 0x0801) {
    // The default 0x0801 is sort type 1 with 8-byte keys. The file name is fixed and CreateIndex
    // refuses an existing file, so a test can call this once unless it removes k.ix3.
    EXPECT_EQ(Create("k.ix3", "key", -1, sort), MLX_OK);
    uint32_t handle = 0;
    EXPECT_EQ(Open("k.ix3", &handle), MLX_OK);
    return handle;
  }
};

// Without a data file the key length comes from bits 8-15 of the sort function. It is moved to its
// own header field and cleared from the stored value, so 0x10801 is stored as 0x10001, and the
// bits above 15 stay.
TEST_F(IndexFileTest, CreateWithoutDataFileStoresTextUncompiled) {
  struct Case {
    uint32_t sort;
    uint32_t stored_sort;
  } cases[] = {{0x0801, 0x0001}, {0x10801, 0x10001}, {0xFC020801u, 0xFC020001u}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.sort);
    // The cases share one name, and CreateIndex would refuse the file of the case before.
    std::remove("k.ix3");
    ASSERT_EQ(Create("k.ix3", "cust_no", -1, c.sort), MLX_OK);
    std::string file = ReadTextFile("k.ix3");
    // A 1024-byte header and one 512-byte node.
    ASSERT_EQ(file.size(), 1536u);
    EXPECT_EQ(Get32Le(file, 0x18), 8u) << "keyLength (the enumerator lies inside it)";
    // A node gives 5 bytes to itself and 8 to each entry besides the key: (512 - 5) / (8 + 8) =
    // 31, rounded down.
    EXPECT_EQ(Get32Le(file, 0x1C), 31u) << "maxKeys";
    EXPECT_EQ(Get32Le(file, 0x28), c.stored_sort) << "bits 8-15 cleared";
    EXPECT_EQ(Get32Le(file, 0x2C), 0u) << "partCount";
    // The text is stored in upper case even though it is not compiled.
    EXPECT_STREQ(file.data() + 0x15C, "CUST_NO");
  }
}

// With a data file the key length follows from the expression, so the sort functions here leave
// bits 8-15 at 0.
TEST_F(IndexFileTest, CreateWithDataFileCompilesTheExpression) {
  uint32_t data = MakeDataFile();
  ASSERT_EQ(Create("n.ix3", "name20", static_cast<int32_t>(data), 0x10001), MLX_OK);
  std::string file = ReadTextFile("n.ix3");
  // Allowing duplicates adds a 2-byte enumerator behind the 20 bytes of the field. When the caller
  // gives the length, as in the test above, the enumerator has to fit inside it instead.
  EXPECT_EQ(Get32Le(file, 0x18), 22u) << "20-byte field plus the enumerator";
  // 507 / (22 + 8) = 16 keys to a node.
  EXPECT_EQ(Get32Le(file, 0x1C), (512u - 5) / 30);
  EXPECT_EQ(Get32Le(file, 0x2C), 1u);
  // A key part is one word: type in the low byte, length in bits 8-15, offset in the record from
  // bit 16 up.
  EXPECT_EQ(Get32Le(file, 0x30), 'C' | (20u << 8) | (20u << 16)) << "NAME20 starts 20 bytes after the tag";
  EXPECT_STREQ(file.data() + 0x15C, "NAME20");

  ASSERT_EQ(Create("m.ix3", "lname + fname", static_cast<int32_t>(data), 0x0001), MLX_OK);
  file = ReadTextFile("m.ix3");
  EXPECT_EQ(Get32Le(file, 0x18), 20u);
  EXPECT_EQ(Get32Le(file, 0x2C), 2u);
  EXPECT_EQ(Get32Le(file, 0x30), 'C' | (10u << 8));
  // FNAME follows the 10 bytes of LNAME, so its part has offset 10, while the part for LNAME above
  // has offset 0 and shows no third term.
  EXPECT_EQ(Get32Le(file, 0x34), 'C' | (10u << 8) | (10u << 16));
}

// Each case spoils one argument. Key lengths sit in bits 8-15, so 0x4101 asks for 0x41 = 65 bytes,
// and 0x10101 asks for a 1-byte key that cannot hold the 2-byte enumerator. The long expression
// adds up to 3 * 20 + 10 = 70 bytes, which shows that the length limit also holds for compiled
// keys.
TEST_F(IndexFileTest, CreateRefusesBadArguments) {
  uint32_t data = MakeDataFile();
  // Gives the "link to an index" case a handle that is known but of the wrong kind.
  uint32_t index = MakeKeyIndex();
  std::string long_name(5000, 'a');
  std::string long_expr(160, 'A');  // no 0 byte among the 160 taken
  struct Case {
    const char *what;
    CIP cip;
    int32_t code;
  } cases[] = {
      {"key length 0 without data file", Pack("a.ix3", "", -1, 0x0001), MLX_BAD_KEY_LENGTH},
      {"key length 65", Pack("a.ix3", "", -1, 0x4101), MLX_BAD_KEY_LENGTH},
      {"duplicates in a 1-byte key", Pack("a.ix3", "", -1, 0x10101), MLX_BAD_KEY_LENGTH},
      {"sort type 7", Pack("a.ix3", "", -1, 0x0807), MLX_BAD_SORT_TYPE},
      {"sort type 9", Pack("a.ix3", "", -1, 0x0809), MLX_BAD_SORT_TYPE},
      {"sort type 20", Pack("a.ix3", "", -1, 0x0814), MLX_BAD_SORT_TYPE},
      {"sort type 255", Pack("a.ix3", "", -1, 0x08FF), MLX_BAD_SORT_TYPE},
      {"node size 4096", Pack("a.ix3", "", -1, 0x0801, 4096), MLX_BAD_NODE_SIZE},
      {"node size 0", Pack("a.ix3", "", -1, 0x0801, 0), MLX_BAD_NODE_SIZE},
      {"name without 0 in the path length", Pack(long_name.c_str(), "", -1, 0x0801), MLX_NAME_NOT_TERMINATED},
      {"expression not terminated", Pack("a.ix3", long_expr.c_str(), -1, 0x0801), MLX_EXPR_NOT_TERMINATED},
      {"unknown link", Pack("a.ix3", "LNAME", 999, 0x0001), MLX_HANDLE_UNKNOWN},
      {"link to an index", Pack("a.ix3", "LNAME", static_cast<int32_t>(index), 0x0001), MLX_WRONG_HANDLE_KIND},
      {"field too long for a key", Pack("a.ix3", "NAME20+NAME20+NAME20+LNAME", static_cast<int32_t>(data), 0x0001),
       MLX_BAD_KEY_LENGTH},
      {"no token", Pack("a.ix3", "   ", static_cast<int32_t>(data), 0x0001), MLX_EXPR_END},
  };
  // Not const, because the engine is handed a pointer to the case's own block.
  for (Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Call(&c.cip), c.code);
    EXPECT_FALSE(FileExists("a.ix3")) << "a refused create leaves no file";
  }
}

// A missing file name is met where the name is first used, so the checks
// before that point decide the code.
TEST_F(IndexFileTest, MissingFileNameIsRefusedWhereTheNameIsUsed) {
  // The calls walk through the order of checks: link, then sort type, then node size, then name.
  // Each call mends the fault that decided the one before, until only the null name is left.
  EXPECT_EQ(Create(nullptr, "", 999, 0x0801), MLX_HANDLE_UNKNOWN);
  EXPECT_EQ(Create(nullptr, "", -1, 0x0807), MLX_BAD_SORT_TYPE);
  EXPECT_EQ(Create(nullptr, "", -1, 0x0801, 100), MLX_BAD_NODE_SIZE);
  EXPECT_EQ(Create(nullptr, "", -1, 0x0801), MLX_OS_INVALID_PARAMETER);
  uint32_t handle = 0;
  // OpenIndex likewise looks at the link before it uses the name.
  EXPECT_EQ(Open(nullptr, &handle, 999), MLX_HANDLE_UNKNOWN);
  EXPECT_EQ(Open(nullptr, &handle), MLX_OS_INVALID_PARAMETER);
}

TEST_F(IndexFileTest, CreateWithoutCompilerFails) {
  uint32_t data = MakeDataFile();
  // Setting the variable to 0 leaves the engine without a key compiler. Only a create linked to a
  // data file notices.
  ASSERT_EQ(SetSystemVariable(SYSVAR_KEY_COMPILER, 0), MLX_OK);
  EXPECT_EQ(Create("a.ix3", "LNAME", static_cast<int32_t>(data), 0x0001), MLX_NO_KEY_COMPILER);
  EXPECT_FALSE(FileExists("a.ix3"));
  // Without a data file nothing is compiled, so no compiler is needed.
  EXPECT_EQ(Create("b.ix3", "LNAME", -1, 0x0801), MLX_OK);
}

TEST_F(IndexFileTest, CreateOverAnExistingFileLeavesItUntouched) {
  WriteTextFile("old.ix3", "precious");
  EXPECT_EQ(Create("old.ix3", "", -1, 0x0801), MLX_OS_FILE_EXISTS);
  // The refusal must come before any write; comparing the content shows that the old file was
  // neither truncated nor overwritten.
  EXPECT_EQ(ReadTextFile("old.ix3"), "precious");
}

// Unlike a refused argument, which leaves no file, a write that fails after the file was made
// leaves it in place. A caller who tries again under the same name must delete it first.
TEST_F(IndexFileTest, CreateFailingWriteLeavesThePartialFile) {
  FaultServices &faults = FaultServices::Instance();
  faults.Install();
  faults.Arm(VECTOR_WRITE_FILE, 1, MLX_OS_DISK_FULL);
  EXPECT_EQ(Create("a.ix3", "", -1, 0x0801), MLX_OS_DISK_FULL);
  EXPECT_TRUE(FileExists("a.ix3"));
  faults.Disarm();
  // The file was closed: it can be deleted and created again.
  std::remove("a.ix3");
  EXPECT_EQ(Create("a.ix3", "", -1, 0x0801), MLX_OK);
}

TEST_F(IndexFileTest, OpenRecognisesOldAndForeignFiles) {
  ASSERT_EQ(Create("good.ix3", "", -1, 0x0801), MLX_OK);
  const std::string good = ReadTextFile("good.ix3");
  // Gives a copy of the good file with some bytes replaced and the length unchanged. Bytes that
  // include zeros need a std::string built with an explicit length, or they would end at the first
  // zero.
  auto with = [&](size_t at, const std::string &bytes) {
    std::string s = good;
    s.replace(at, bytes.size(), bytes);
    return s;
  };
  // The cases fix the order of judgement: the signature first, then the length, then the fields. A
  // bad node size therefore gives MLX_OS_HANDLE_EOF in a 24-byte file and MLX_NOT_AN_INDEX in a
  // whole one.
  struct Case {
    const char *what;
    std::string bytes;
    int32_t code;
  } cases[] = {
      {"older format first byte", with(0, "\x14"), MLX_OLD_INDEX_FORMAT},
      {"older format signature", with(0, "30ch"), MLX_OLD_INDEX_FORMAT},
      {"foreign signature", with(0, "XXch"), MLX_NOT_AN_INDEX},
      {"shorter than 24 bytes", good.substr(0, 20), MLX_OS_HANDLE_EOF},
      {"shorter than the header", good.substr(0, 500), MLX_OS_HANDLE_EOF},
      // Only the signature is judged before the whole header is read.
      {"signature, then zeros short of the header", std::string("31ch") + std::string(96, '\0'), MLX_OS_HANDLE_EOF},
      {"signature and a bad node size, short of the header", with(4, std::string("\x07\0\0\0", 4)).substr(0, 24),
       MLX_OS_HANDLE_EOF},
      {"signature and a bad node size", with(4, std::string("\x07\0\0\0", 4)), MLX_NOT_AN_INDEX},
  };
  // Taken before the loop, so every refused open is measured against the same count and a
  // descriptor left behind by one case shows at once.
  const int descriptors = OpenDescriptors();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    WriteTextFile("bad.ix3", c.bytes);
    uint32_t handle = 12345;
    EXPECT_EQ(Open("bad.ix3", &handle), c.code);
    EXPECT_EQ(OpenDescriptors(), descriptors) << "nothing left open";
  }
}

TEST_F(IndexFileTest, OpenRefusesDamagedHeaders) {
  ASSERT_EQ(Create("good.ix3", "", -1, 0x0801), MLX_OK);  // 8-byte keys, 512-byte nodes, 1 node
  const std::string good = ReadTextFile("good.ix3");
  // Each case overwrites one 32-bit header field of a good file. The file has one node, so root 7
  // and free node 9 lie outside it, and nodes of 1024 bytes would need 1024 + 1024 = 2048 bytes
  // where there are 1536. For 8-byte keys maxKeys must be 31, so 200 contradicts the other fields.
  struct Case {
    const char *what;
    size_t offset;
    uint32_t value;
  } cases[] = {
      {"node size 100", 0x04, 100},
      {"node size 4096", 0x04, 4096},
      {"node size 1024 in a 1536-byte file", 0x04, 1024},
      {"key length 0", 0x18, 0},
      {"key length 65", 0x18, 65},
      {"maxKeys not matching", 0x1C, 200},
      {"root beyond the file", 0x08, 7},
      {"free node beyond the file", 0x10, 9},
      {"nextNode beyond the file", 0x14, 1000},
      {"nextNode 0", 0x14, 0},
      {"17 key parts", 0x2C, 17},
  };
  const int descriptors = OpenDescriptors();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = good;
    Put32Le(bytes, c.offset, c.value);
    WriteTextFile("bad.ix3", bytes);
    uint32_t handle = 0;
    EXPECT_EQ(Open("bad.ix3", &handle), MLX_NOT_AN_INDEX);
    EXPECT_EQ(OpenDescriptors(), descriptors);
  }
  std::string unterminated = good;
  // The expression field runs from 0x15C for 160 bytes. Filling all of it removes every 0 byte, so
  // reading it as a string would run on past the field.
  std::memset(unterminated.data() + 0x15C, 'A', 160);
  WriteTextFile("bad.ix3", unterminated);
  uint32_t handle = 0;
  EXPECT_EQ(Open("bad.ix3", &handle), MLX_NOT_AN_INDEX) << "key expression without its 0 byte";
}

TEST_F(IndexFileTest, OpenChecksTheLinkAndStatReportsTheBlock) {
  ASSERT_EQ(Create("k.ix3", "key", -1, 0x10801), MLX_OK);
  uint32_t handle = 0;
  EXPECT_EQ(Open("k.ix3", &handle, 999), MLX_HANDLE_UNKNOWN);
  ASSERT_EQ(Open("k.ix3", &handle), MLX_OK);
  uint32_t other = 0;
  // An index that is itself open is no valid link; only a data file is.
  EXPECT_EQ(Open("k.ix3", &other, static_cast<int32_t>(handle)), MLX_WRONG_HANDLE_KIND);

  SIP sip{};
  sip.func = STAT_INDEX_XB;
  sip.handle = handle;
  ASSERT_EQ(Call(&sip), MLX_OK);
  EXPECT_EQ(sip.fileType, 0u);
  EXPECT_EQ(sip.flags, 0u);
  EXPECT_EQ(sip.progress, 0u);
  EXPECT_EQ(sip.morePtr, 0u);
  EXPECT_EQ(sip.xbLink, -1);
  EXPECT_EQ(sip.asMode, kShared);
  EXPECT_STREQ(sip.filename, "k.ix3");
  // Compared as bytes, so the check does not depend on how fileID reads as a number.
  EXPECT_EQ(std::memcmp(&sip.fileID, "31ch", 4), 0);
  EXPECT_STREQ(sip.keyExp, "KEY");
  EXPECT_EQ(sip.keys, 0u);
  EXPECT_EQ(sip.keyLength, 8u);
  EXPECT_EQ(sip.keyRecNo, 0u);
  // StatIndex reports the address of the engine's block itself, the same one that Block finds.
  EXPECT_EQ(sip.herePtr, Block(handle));
  EXPECT_EQ(sip.nodeSize, 512u);
  EXPECT_EQ(sip.sortFunction, 0x10001u);
  EXPECT_EQ(sip.codePage, 0u);
  EXPECT_EQ(sip.lockCount, 0u);

  // The flags word splits into flags (low half) and rebuild progress (high half).
  IndexControlBlock *icb = Block(handle);
  StoreProgress(icb, 42);
  SetKeyCount(icb, 5);  // marks the header dirty
  ASSERT_EQ(Call(&sip), MLX_OK);
  EXPECT_EQ(sip.progress, 42u);
  EXPECT_EQ(sip.flags, kIndexHeaderDirty);
  EXPECT_EQ(sip.keys, 5u) << "unflushed changes are reported";
  // Puts progress and count back before the close. The header is still dirty and gets written, and
  // a count of 5 would not match the empty tree.
  StoreProgress(icb, 0);
  SetKeyCount(icb, 0);
  EXPECT_EQ(HandleCall(CLOSE_INDEX_XB, handle), MLX_OK);
  EXPECT_EQ(Call(&sip), MLX_HANDLE_UNKNOWN);
}

TEST_F(IndexFileTest, StatIndexReadsProgressWhileARebuildWritesIt) {
  uint32_t handle = MakeKeyIndex();
  IndexControlBlock *icb = Block(handle);
  SetKeyCount(icb, 1);        // flags word: header dirty
  check_open_files_ = false;  // the key count is a stand-in for a dirty header, no key is stored
  std::atomic<bool> stop{false};
  // The writer changes only the progress and the kIndexLocked bit, both in the same word as
  // kIndexHeaderDirty. If StoreProgress wrote back an old copy of the whole word, or the bit
  // functions did so, the dirty bit or the progress could be lost between two reads.
  std::thread writer([&] {
    for (uint32_t i = 0; !stop.load(); i = (i + 1) % 100) {
      StoreProgress(icb, i);
      SetFlagBits(icb, kIndexLocked);
      ClearFlagBits(icb, kIndexLocked);
    }
  });
  SIP sip{};
  sip.func = STAT_INDEX_XB;
  sip.handle = handle;
  for (int i = 0; i < 20000; ++i) {
    ASSERT_EQ(Call(&sip), MLX_OK);
    // The writer counts from 0 to 99 and starts over, so a larger value could only come from
    // mixing the two halves of the word.
    ASSERT_LT(sip.progress, 100u);
    ASSERT_EQ(sip.flags & kIndexHeaderDirty, kIndexHeaderDirty) << "the low half is never lost";
  }
  stop.store(true);
  // The writer uses icb without pause, so it must have ended before the main thread resets the
  // progress and the test closes the index.
  writer.join();
  StoreProgress(icb, 0);
}

TEST_F(IndexFileTest, HandleLookupRefusesDataFilesAndUnknownHandles) {
  uint32_t data = MakeDataFile();
  // Every function that takes an index handle must tell a handle of the wrong kind from one that
  // does not exist; 0 counts as one that does not exist.
  for (uint32_t func : {CLOSE_INDEX_XB, READ_INDEX_HEADER_XB, FLUSH_INDEX_HEADER_XB, ZAP_INDEX_HEADER_XB}) {
    SCOPED_TRACE(func);
    EXPECT_EQ(HandleCall(func, data), MLX_WRONG_HANDLE_KIND);
    EXPECT_EQ(HandleCall(func, 0), MLX_HANDLE_UNKNOWN);
    EXPECT_EQ(HandleCall(func, 777), MLX_HANDLE_UNKNOWN);
  }
  SIP sip{};
  sip.func = STAT_INDEX_XB;
  sip.handle = data;
  EXPECT_EQ(Call(&sip), MLX_WRONG_HANDLE_KIND);
}

TEST_F(IndexFileTest, FlushWritesTheChangingPartOnce) {
  uint32_t handle = MakeKeyIndex();
  FaultServices &faults = FaultServices::Instance();
  faults.Install();
  EXPECT_EQ(HandleCall(FLUSH_INDEX_HEADER_XB, handle), MLX_OK);
  EXPECT_EQ(faults.Calls(VECTOR_WRITE_FILE), 0u) << "a clean header is not written";

  // A marker in the reserved bytes right after the changing part shows
  // whether more than 112 bytes were written.
  std::string file = ReadTextFile("k.ix3");
  // 0x70 is 112, the first byte behind the changing part. The marker is only on disk and not in
  // the engine's image, so a longer write would replace it.
  file[0x70] = 'M';
  WriteTextFile("k.ix3", file);
  IndexControlBlock *icb = Block(handle);
  SetKeyCount(icb, 3);
  SetRootNode(icb, 1);
  check_open_files_ = false;  // the header's root and count are made up, the tree is empty
  // Forgets the calls made so far, so that the counts below belong to this flush alone.
  faults.ResetCounts();
  EXPECT_EQ(HandleCall(FLUSH_INDEX_HEADER_XB, handle), MLX_OK);
  EXPECT_EQ(faults.Calls(VECTOR_WRITE_FILE), 1u);
  // The write is followed by a commit, and the header counts as clean only when both have
  // succeeded.
  EXPECT_EQ(faults.Calls(VECTOR_COMMIT_FILE), 1u);
  EXPECT_FALSE(HeaderDirty(icb));
  file = ReadTextFile("k.ix3");
  EXPECT_EQ(Get32Le(file, 0x0C), 3u);
  EXPECT_EQ(Get32Le(file, 0x08), 1u);
  EXPECT_EQ(file[0x70], 'M');
  EXPECT_EQ(HandleCall(FLUSH_INDEX_HEADER_XB, handle), MLX_OK);
  EXPECT_EQ(faults.Calls(VECTOR_WRITE_FILE), 1u) << "the second flush writes nothing";

  SetKeyCount(icb, 4);
  // Here the write itself succeeds and only the commit fails. The dirty mark has to stay so that a
  // later flush writes the header again.
  faults.Arm(VECTOR_COMMIT_FILE, 1, MLX_OS_ACCESS_DENIED);
  EXPECT_EQ(HandleCall(FLUSH_INDEX_HEADER_XB, handle), MLX_OS_ACCESS_DENIED);
  EXPECT_TRUE(HeaderDirty(icb)) << "a failed flush keeps the header dirty";
}

TEST_F(IndexFileTest, ReadHeaderRefusedWhileDirtyAndClearsThePosition) {
  uint32_t handle = MakeKeyIndex();
  IndexControlBlock *icb = Block(handle);
  SetKeyCount(icb, 2);
  // Reading now would replace the count of 2, which is not yet on disk, so the call is refused
  // until the header has been flushed.
  EXPECT_EQ(HandleCall(READ_INDEX_HEADER_XB, handle), MLX_HEADER_DIRTY);
  check_open_files_ = false;  // the key counts written here are made up, the tree is empty
  EXPECT_EQ(KeyCount(icb), 2u) << "the image is kept";
  ASSERT_EQ(HandleCall(FLUSH_INDEX_HEADER_XB, handle), MLX_OK);

  // Sets up by hand a position in the tree and a current key. A re-read must drop the first, since
  // another process may have rebuilt the nodes, and keep the second, from which navigation can
  // find its place again.
  icb->node_tag = 1;
  icb->position = IndexPosition{1, 0, 0};
  icb->path_count = 1;
  icb->current_rec_no = 77;
  std::memcpy(icb->current_key, "CURRENT!", 8);
  // Another process changed the header on disk.
  std::string file = ReadTextFile("k.ix3");
  Put32Le(file, 0x0C, 9);
  WriteTextFile("k.ix3", file);
  ASSERT_EQ(HandleCall(READ_INDEX_HEADER_XB, handle), MLX_OK);
  EXPECT_EQ(KeyCount(icb), 9u);
  EXPECT_EQ(icb->node_tag, 0u);
  EXPECT_EQ(icb->position.node, 0u);
  EXPECT_EQ(icb->path_count, 0u);
  EXPECT_EQ(icb->current_rec_no, 77u) << "the current key survives a re-read";
  EXPECT_EQ(std::memcmp(icb->current_key, "CURRENT!", 8), 0);

  // A header damaged on disk is refused and the image kept.
  Put32Le(file, 0x18, 0);
  WriteTextFile("k.ix3", file);
  // The re-read applies checks as OpenIndex does and replaces the image only if they pass, so the
  // key length in memory is still 8 afterwards.
  EXPECT_EQ(HandleCall(READ_INDEX_HEADER_XB, handle), MLX_NOT_AN_INDEX);
  EXPECT_EQ(KeyLength(icb), 8u);
}

TEST_F(IndexFileTest, ZapKeepsTheFileLengthAndRestoresOnFailure) {
  uint32_t handle = MakeKeyIndex();
  IndexControlBlock *icb = Block(handle);
  // Pretend a tree of 5 nodes: extend the file and set the counters.
  std::string file = ReadTextFile("k.ix3");
  // The counters set below must fit the file: with 5 nodes, root 3 and free node 2 exist, and
  // nextNode 6 is the one just behind the last.
  file.resize(1024 + 5 * 512, '\0');
  WriteTextFile("k.ix3", file);
  SetRootNode(icb, 3);
  SetKeyCount(icb, 100);
  SetFreeNodeHead(icb, 2);
  SetNextNode(icb, 6);
  icb->node_tag = 3;
  ASSERT_EQ(HandleCall(FLUSH_INDEX_HEADER_XB, handle), MLX_OK);

  FaultServices &faults = FaultServices::Instance();
  faults.Install();
  faults.Arm(VECTOR_WRITE_FILE, 1, MLX_OS_DISK_FULL);
  // Zap has to change the counters before it can write them, so when the write fails it must put
  // back all four.
  EXPECT_EQ(HandleCall(ZAP_INDEX_HEADER_XB, handle), MLX_OS_DISK_FULL);
  EXPECT_EQ(RootNode(icb), 3u);
  EXPECT_EQ(KeyCount(icb), 100u);
  EXPECT_EQ(FreeNodeHead(icb), 2u);
  EXPECT_EQ(NextNode(icb), 6u);
  // The header was clean before the zap. It is dirty now because the failed write leaves the
  // content on disk uncertain, and a later flush will write the old counters again.
  EXPECT_TRUE(HeaderDirty(icb));
  faults.Disarm();

  ASSERT_EQ(HandleCall(ZAP_INDEX_HEADER_XB, handle), MLX_OK);
  EXPECT_FALSE(HeaderDirty(icb));
  EXPECT_EQ(icb->node_tag, 0u);
  file = ReadTextFile("k.ix3");
  EXPECT_EQ(file.size(), 1024u + 5 * 512) << "the file is not shortened";
  EXPECT_EQ(Get32Le(file, 0x08), 0u);
  EXPECT_EQ(Get32Le(file, 0x0C), 0u);
  EXPECT_EQ(Get32Le(file, 0x10), 0u);
  // An empty index has root 0 and hands out node 1 next; the nodes of the old tree stay in the
  // file to be overwritten.
  EXPECT_EQ(Get32Le(file, 0x14), 1u);
}

// Stores i as eight digits with leading zeros, so that byte order equals numeric order, with i as
// the record number too. The handle must belong to an index with 8-byte keys; the ninth byte is
// only for the 0 that snprintf adds.
int32_t StoreKey(uint32_t handle, uint32_t i) {
  char key[9];
  std::snprintf(key, sizeof key, "%08u", i);
  AP ap{};
  ap.func = STORE_KEY_XB;
  ap.handle = handle;
  ap.recNo = static_cast<int32_t>(i);
  ap.keyData = key;
  return MARLIX(&ap);
}

TEST_F(IndexFileTest, ZapOfAFullIndexThenStoreStartsAgainAtNodeOne) {
  uint32_t handle = MakeKeyIndex();
  for (uint32_t i = 1; i <= 1000; ++i) ASSERT_EQ(StoreKey(handle, i), MLX_OK);
  ASSERT_EQ(HandleCall(FLUSH_INDEX_HEADER_XB, handle), MLX_OK);
  const int64_t length = FileSizeOf("k.ix3");
  // A node holds at most 31 keys, so 1000 keys need at least 33 nodes. The check makes sure that
  // the zap below has a real tree to drop.
  ASSERT_GT(length, 1024 + 30 * 512);
  ASSERT_EQ(HandleCall(ZAP_INDEX_HEADER_XB, handle), MLX_OK);
  EXPECT_EQ(FileSizeOf("k.ix3"), length);
  AP ap{};
  char key[8];
  ap.func = FIRST_KEY_XB;
  ap.handle = handle;
  ap.keyData = key;
  EXPECT_EQ(Call(&ap), MLX_INDEX_EMPTY);

  // The first key after the zap makes node 1 the root and moves nextNode to 2. The file keeps its
  // length because that node already lies inside it.
  ASSERT_EQ(StoreKey(handle, 5), MLX_OK);
  ASSERT_EQ(HandleCall(FLUSH_INDEX_HEADER_XB, handle), MLX_OK);
  std::string file = ReadTextFile("k.ix3");
  EXPECT_EQ(Get32Le(file, 0x08), 1u) << "rootNode";
  EXPECT_EQ(Get32Le(file, 0x0C), 1u) << "keys";
  EXPECT_EQ(Get32Le(file, 0x14), 2u) << "nextNode";
  EXPECT_EQ(file.size(), static_cast<size_t>(length));

  // A re-read after the flush starts navigation again from the first key.
  ASSERT_EQ(StoreKey(handle, 3), MLX_OK);
  EXPECT_EQ(HandleCall(READ_INDEX_HEADER_XB, handle), MLX_HEADER_DIRTY);
  ASSERT_EQ(HandleCall(FLUSH_INDEX_HEADER_XB, handle), MLX_OK);
  ASSERT_EQ(HandleCall(READ_INDEX_HEADER_XB, handle), MLX_OK);
  // ap still holds the handle and key buffer from the FIRST_KEY_XB call. Key 3 was stored after
  // key 5 but sorts before it, so getting 3 shows that the walk began at the start.
  ap.func = NEXT_KEY_XB;
  ASSERT_EQ(Call(&ap), MLX_OK);
  EXPECT_EQ(std::string(key, 8), "00000003");
}

TEST_F(IndexFileTest, CopyKeepsTheSourceCollateTable) {
  uint8_t table[256];
  // A reversed table, 0 to 255 and 255 to 0, cannot be mistaken for a plain one, so finding it in
  // the copy proves where it came from.
  for (int i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(255 - i);
  CIP cip = Pack("src.ix3", "key", -1, 0x0A02);
  cip.codePage = 850;
  cip.countryCode = 49;
  cip.collateTable = table;
  ASSERT_EQ(Call(&cip), MLX_OK);
  uint32_t handle = 0;
  ASSERT_EQ(Open("src.ix3", &handle), MLX_OK);

  // An index without a data file carries no key length in its stored sort
  // function, so it cannot be re-created from it.
  CP cp{};
  cp.func = COPY_INDEX_HEADER_XB;
  cp.handle = static_cast<int32_t>(handle);
  cp.filename = "copy.ix3";
  // The 10 in 0x0A02 was cleared when the sort function was stored, so the copy sees key length 0,
  // which is refused as in CreateIndex.
  EXPECT_EQ(Call(&cp), MLX_BAD_KEY_LENGTH);

  uint32_t data = MakeDataFile();
  // Created and opened with the data file linked, so the key length can come from LNAME and the
  // stored sort function need not carry it.
  cip = Pack("src2.ix3", "lname", static_cast<int32_t>(data), 0x2);
  cip.codePage = 850;
  cip.countryCode = 49;
  cip.collateTable = table;
  ASSERT_EQ(Call(&cip), MLX_OK);
  ASSERT_EQ(Open("src2.ix3", &handle, static_cast<int32_t>(data)), MLX_OK);
  cp.handle = static_cast<int32_t>(handle);
  // The system's settings are not consulted: their services fail meanwhile.
  FaultServices &faults = FaultServices::Instance();
  faults.Install();
  faults.Arm(VECTOR_GET_COLLATE_TABLE, 1, MLX_OS_ACCESS_DENIED, true);
  faults.Arm(VECTOR_GET_COUNTRY_INFO, 1, MLX_OS_ACCESS_DENIED, true);
  ASSERT_EQ(Call(&cp), MLX_OK);
  // Neither armed fault was met, so the copy took code page, country and table from the source
  // alone.
  EXPECT_FALSE(faults.Fired());
  faults.Disarm();
  std::string src = ReadTextFile("src2.ix3");
  std::string copy = ReadTextFile("copy.ix3");
  ASSERT_EQ(copy.size(), 1536u);
  EXPECT_EQ(copy, src) << "same definition, same table, no keys";
  EXPECT_EQ(Get32Le(copy, 0x20), 850u);
  EXPECT_EQ(Get32Le(copy, 0x24), 49u);
  EXPECT_EQ(std::memcmp(copy.data() + 0x200, table, 256), 0);
  EXPECT_EQ(Call(&cp), MLX_OS_FILE_EXISTS);
}

TEST_F(IndexFileTest, CloseWritesADirtyHeaderAndReportsProblems) {
  uint32_t handle = MakeKeyIndex();
  SetKeyCount(Block(handle), 7);
  ASSERT_EQ(HandleCall(CLOSE_INDEX_XB, handle), MLX_OK);
  EXPECT_EQ(Get32Le(ReadTextFile("k.ix3"), 0x0C), 7u);
  EXPECT_EQ(HandleCall(CLOSE_INDEX_XB, handle), MLX_HANDLE_UNKNOWN);

  // Header write fails: closed all the same, 8193.
  ASSERT_EQ(Open("k.ix3", &handle), MLX_OK);
  SetKeyCount(Block(handle), 8);
  FaultServices &faults = FaultServices::Instance();
  faults.Install();
  faults.Arm(VECTOR_WRITE_FILE, 1, MLX_OS_DISK_FULL);
  // The result is a sum: 8192 for a problem while closing, plus 1 for the header and 2 for the
  // memory. The caller can read from it what failed, and the handle is gone in either case.
  EXPECT_EQ(HandleCall(CLOSE_INDEX_XB, handle), MLX_CLOSE_PROBLEM + MLX_CLOSE_BIT_HEADER);
  EXPECT_EQ(HandleCall(CLOSE_INDEX_XB, handle), MLX_HANDLE_UNKNOWN);
  // The count of 8 existed only in memory and is lost; the disk keeps the 7 of the last good
  // close.
  EXPECT_EQ(Get32Le(ReadTextFile("k.ix3"), 0x0C), 7u);
  faults.Disarm();

  // The close service fails: the index stays open and registered.
  ASSERT_EQ(Open("k.ix3", &handle), MLX_OK);
  faults.Arm(VECTOR_CLOSE_FILE, 1, MLX_OS_INVALID_HANDLE);
  EXPECT_EQ(HandleCall(CLOSE_INDEX_XB, handle), MLX_OS_INVALID_HANDLE);
  faults.Disarm();
  // Flushing works with the old handle, which shows that the failed close took nothing down and
  // can be tried again.
  EXPECT_EQ(HandleCall(FLUSH_INDEX_HEADER_XB, handle), MLX_OK);

  // Both the header write and the free fail: 8195, the handle is closed
  // and the block stays with its slot (freed here by hand).
  IndexControlBlock *icb = Block(handle);
  SetKeyCount(icb, 9);
  faults.Arm(VECTOR_WRITE_FILE, 1, MLX_OS_DISK_FULL);
  faults.Arm(VECTOR_FREE_MEMORY, 1, MLX_OS_INVALID_PARAMETER);
  EXPECT_EQ(HandleCall(CLOSE_INDEX_XB, handle), MLX_CLOSE_PROBLEM + MLX_CLOSE_BIT_HEADER + MLX_CLOSE_BIT_FREE);
  EXPECT_EQ(HandleCall(CLOSE_INDEX_XB, handle), MLX_HANDLE_UNKNOWN);
  faults.Disarm();
  // icb is still valid here only because the engine's own attempt to free it was made to fail.
  ASSERT_EQ(svc::FreeMemory(icb), MLX_OK);
}

TEST_F(IndexFileTest, ExitClosesIndexFilesWritingTheirHeaders) {
  uint32_t handle = MakeKeyIndex();
  SetKeyCount(Block(handle), 11);
  const int descriptors = OpenDescriptors();
  ASSERT_EQ(ExitEngine(), MLX_OK);
  EXPECT_EQ(Get32Le(ReadTextFile("k.ix3"), 0x0C), 11u);
  // Exactly one descriptor fewer, that of the index, which nobody closed by hand.
  EXPECT_EQ(OpenDescriptors(), descriptors - 1);
  // Starts the engine again so that it is running when the test ends, as it was when the test
  // began.
  ASSERT_EQ(InitEngine(), MLX_OK);
}

}  // namespace
}  // namespace marlix::test

// Test 2: an index that belongs to no data file.  The keys are 8-digit texts
// made by the demo and stored with StoreKey; a drawn key that is already in
// the index is counted and replaced by a new draw, so the index ends up with
// exactly the number of keys asked for.
#include <cstdio>

#include "demo/demo_tests.h"
#include "demo/scaffolding.h"
#include "marlix.h"

namespace marlix::demo {
namespace {

constexpr const char *kIndexName = "./$qz_ko.ix3";
// Byte order with the key length, 8, in bits 8 to 15.
constexpr uint32_t kKeyOnlySort = 0x801;
constexpr int32_t kNoDataFile = -1;

// The next random key: "%8.8i" of (r1 >> 3) * (r2 >> 3), below 16769025.
void DrawKey(char *key) {
  int32_t r1 = DrawRandom();
  int32_t r2 = DrawRandom();
  char text[16];
  std::snprintf(text, sizeof text, "%8.8i", (r1 >> 3) * (r2 >> 3));
  for (int i = 0; i < 8; ++i) key[i] = text[i];
}

int32_t StoreKeys(uint32_t index, int32_t count, bool display) {
  Say("  Storing %d keys... ", count);
  if (display) Say("\n");
  uint32_t start = Seconds();
  char key[kKeyBufferSize] = {};
  AP store{};
  store.handle = index;
  store.keyData = key;
  store.recNo = 1;
  int32_t duplicates = 0;
  int32_t duplicate_run = 0;
  for (int32_t turn = 1; turn <= count;) {
    DrawKey(key);
    store.func = STORE_KEY_XB;
    int32_t rc = MARLIX(&store);
    if (rc == MLX_KEY_EXISTS && ++duplicate_run < kMaxDuplicateRun) {
      ++duplicates;
      continue;
    }
    duplicate_run = 0;
    if (rc != 0) {
      Say("Failed storing key %s  %d.  Err: %d\n", key, turn, rc);
      return rc;
    }
    if (display) Say("%8.8s  %9.9lu\r", key, static_cast<unsigned long>(static_cast<uint32_t>(store.recNo)));
    ++store.recNo;
    ++turn;
  }
  uint32_t end = Seconds();
  if (display) Say("\n...");
  Say("took %u secs.", end - start);
  if (duplicates != 0) {
    Say(" (had %d duplicates--ignored)\n", duplicates);
  } else {
    Say("\n");
  }
  return 0;
}

int32_t ScanKeyOnlyIndex(uint32_t index, int32_t count, bool display) {
  return WalkKeys(index, "Accessing %d keys in order... ", count, display, "%8.8s  %9.9lu\r");
}

int32_t KeyOnlyBody(TestFiles &files) {
  (void)DeleteFile(kIndexName);
  int32_t rc = CreateIndexFile(kIndexName, "EXTERNAL DATA SO NOT PARSED BUT IS STORED", kNoDataFile, kKeyOnlySort);
  if (rc != 0) {
    Say("Failed index file create.  Err: %d\n", rc);
    return rc;
  }
  if ((rc = OpenIndexFile(kIndexName, kNoDataFile, &files.index)) != 0) {
    Say("Failed index file open.  Err: %d\n", rc);
    return rc;
  }
  bool display = AskOffByDefault("Display keys and key data (slower results)? (y/N) ");
  AskRepeatAndSeed("           Repeat same random key sequence? (Y/n) ");
  int32_t count = AskCount("                          How many keys to store? ");
  if ((rc = StoreKeys(files.index, count, display)) != 0) return rc;
  return ScanKeyOnlyIndex(files.index, count, display);
}

}  // namespace

int32_t RunKeyOnlyTest() {
  TestFiles files;
  int32_t rc = KeyOnlyBody(files);
  return FinishTest(rc, files);
}

}  // namespace marlix::demo

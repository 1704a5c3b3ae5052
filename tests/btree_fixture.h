// Helpers shared by the B-tree tests: indexes without a data file created and
// opened through the entry point, key calls by function code, and the tree
// checker run on an open index.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/check/index_check.h"
#include "engine/index/index_control_block.h"
#include "engine/index/index_file.h"
#include "marlix.h"
#include "support/engine_test.h"

namespace marlix::test {

class BtreeTest : public EngineTest {
 protected:
  // Creates `name` as an index without a data file (sort type `sort`, keys
  // of `key_length` bytes, enumerator included when `dups`) and opens it.
  uint32_t MakeIndex(const char *name, uint32_t sort, uint32_t key_length, uint32_t node_size, bool dups = false,
                     const uint8_t *collate = nullptr) {
    CIP cip{};
    cip.func = CREATE_INDEX_XB;
    cip.filename = name;
    cip.keyExp = "KEY";
    cip.xbLink = -1;
    cip.sortFunction = sort | (key_length << 8) | (dups ? 0x10000u : 0u);
    cip.codePage = 437;
    cip.countryCode = 1;
    cip.collateTable = collate;
    cip.nodeSize = node_size;
    EXPECT_EQ(Call(&cip), 0) << name;
    return OpenIndex(name);
  }

  uint32_t OpenIndex(const char *name, int32_t xb_link = -1) {
    OP op{};
    op.func = OPEN_INDEX_XB;
    op.filename = name;
    op.asMode = MARLIX_OPEN_READ_WRITE | MARLIX_SHARE_DENY_NONE;
    op.xbLink = xb_link;
    EXPECT_EQ(Call(&op), 0) << name;
    return op.handle;
  }

  int32_t CallHandle(uint32_t func, uint32_t handle) {
    HP hp{};
    hp.func = func;
    hp.handle = handle;
    return Call(&hp);
  }

  // One AccessPack call: `key` in and out, *rec_no in and out.
  int32_t KeyCall(uint32_t func, uint32_t handle, void *key, int32_t *rec_no = nullptr, void *record = nullptr) {
    AP ap{};
    ap.func = func;
    ap.handle = handle;
    ap.keyData = key;
    ap.recData = record;
    ap.recNo = rec_no ? *rec_no : 0;
    int32_t rc = Call(&ap);
    EXPECT_EQ(ap.stat, rc);
    if (rec_no) *rec_no = ap.recNo;
    return rc;
  }

  int32_t Store(uint32_t handle, const std::string &key, int32_t rec_no) {
    std::string k = key;
    return KeyCall(STORE_KEY_XB, handle, k.data(), &rec_no);
  }
  int32_t Delete(uint32_t handle, const std::string &key) {
    std::string k = key;
    return KeyCall(DELETE_KEY_XB, handle, k.data());
  }

  static IndexControlBlock *Icb(uint32_t handle) {
    IndexControlBlock *icb = nullptr;
    EXPECT_EQ(FindIndexFile(handle, &icb), 0);
    return icb;
  }

  // Runs the tree checker; a fault fails the test with its description.
  static void ExpectSound(uint32_t handle, TreeCheckReport *out = nullptr) {
    TreeCheckReport report;
    int32_t rc = CheckIndexTree(Icb(handle), &report);
    EXPECT_EQ(rc, 0) << report.message;
    if (out) *out = report;
  }

  // Every key in order through FirstKey / NextKey.
  std::vector<std::string> Walk(uint32_t handle, uint32_t key_length) {
    std::vector<std::string> keys;
    std::string k(key_length, '\0');
    int32_t rc = KeyCall(FIRST_KEY_XB, handle, k.data());
    while (rc == 0) {
      keys.push_back(k);
      rc = KeyCall(NEXT_KEY_XB, handle, k.data());
    }
    EXPECT_TRUE(rc == MLX_END_OF_INDEX || rc == MLX_INDEX_EMPTY) << rc;
    return keys;
  }
};

}  // namespace marlix::test

// A seeded random mix of AddMemo, UpdateMemo (in place, growing, moving,
// shortening), DeleteMemo and GetMemo against an in-memory map of memo
// contents.  After every step the memo file's bytes are checked: every memo
// reads back, the free list is sound and every block is either a memo's or
// on the free list.  Now and then the file is closed and opened again.
#include <random>

#include "memo_fixture.h"

namespace memo_test {
namespace {

class MemoModelTest : public MemoTest, public ::testing::WithParamInterface<uint32_t> {};

uint32_t PickSize(std::mt19937 &rng) {
  uint32_t kind = rng() % 10;
  if (kind < 5) return 1 + rng() % 600;
  if (kind < 9) return 1 + rng() % 3000;
  return 1 + rng() % 20000;
}

TEST_P(MemoModelTest, RandomOperationsMatchTheModel) {
  const uint32_t block_size = GetParam();
  const uint32_t seed = 20261222u + block_size;
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  uint32_t h = NewTable("model.dbf", block_size);
  std::map<uint32_t, std::string> model;
  const int kSteps = 3000;

  for (int step = 0; step < kSteps; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    uint32_t op = rng() % 100;
    if (model.empty() || op < 30 || (model.size() < 8 && op < 50)) {
      std::string data = Pattern(PickSize(rng), rng());
      uint32_t no = Add(h, data);
      ASSERT_NE(no, 0u);
      ASSERT_EQ(model.count(no), 0u) << "memo " << no << " handed out twice";
      model[no] = data;
    } else {
      auto it = model.begin();
      std::advance(it, rng() % model.size());
      uint32_t no = it->first;
      std::string &content = it->second;
      if (op < 45) {
        ASSERT_EQ(Memo(DELETE_MEMO_XB, h, no).stat, 0);
        model.erase(it);
      } else if (op < 70) {
        // Overwrite or extend from a random offset up to the end.
        uint32_t offset = static_cast<uint32_t>(rng() % (content.size() + 1));
        std::string piece = Pattern(1 + rng() % (op < 60 ? 200 : 3000), rng());
        MDP m = Memo(UPDATE_MEMO_XB, h, no, piece.data(), static_cast<uint32_t>(piece.size()), offset);
        ASSERT_EQ(m.stat, 0);
        std::string updated = content;
        if (offset + piece.size() > updated.size()) updated.resize(offset + piece.size());
        updated.replace(offset, piece.size(), piece);
        if (m.memoNo != no) {
          ASSERT_EQ(model.count(m.memoNo), 0u) << "moved onto a live memo";
          model.erase(it);
        }
        model[m.memoNo] = updated;
      } else if (op < 80) {
        uint32_t size = 1 + static_cast<uint32_t>(rng() % content.size());
        MDP m = Memo(UPDATE_MEMO_XB, h, no, nullptr, size);
        ASSERT_EQ(m.stat, 0);
        ASSERT_EQ(m.memoNo, no);
        content.resize(size);
      } else {
        uint32_t offset = static_cast<uint32_t>(rng() % content.size());
        uint32_t want = 1 + rng() % 4000;
        std::string out(want, '\0');
        MDP m = Memo(GET_MEMO_XB, h, no, out.data(), want, offset);
        ASSERT_EQ(m.stat, 0);
        ASSERT_EQ(out.substr(0, m.memoBytes), content.substr(offset, want));
      }
    }

    MemoFileView v = CheckMemoFile(ReadWholeFile("model.dbt"), HeadOf(h), model, false);
    ASSERT_EQ(v.problem, "");

    if (step % 500 == 499) {
      ASSERT_EQ(HandleCall(CLOSE_DATA_XB, h), 0);
      ASSERT_EQ(OpenTable("model.dbf", &h), 0);
      for (const auto &[no, content] : model) ASSERT_EQ(Get(h, no), content) << "memo " << no;
    }
  }
  EXPECT_EQ(HandleCall(CLOSE_DATA_XB, h), 0);
}

INSTANTIATE_TEST_SUITE_P(BlockSizes, MemoModelTest, ::testing::Values(512u, 1024u, 64u, 24u));

}  // namespace
}  // namespace memo_test

// A rebuild killed half way (kill -9 of the process running it) leaves an
// index that is either untouched (killed before the rebuild's first node
// write) or refused as an unfinished rebuild; a rebuild then gives the
// correct tree.  Never an index that reads as a smaller tree.  The kill
// points are spread over the three phases by the rebuild's own progress
// reports; bench/reindex_kill_bench.cpp kills at random moments thousands of
// times.
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "marlix_errors.h"
#include "reindex_fixture.h"
#include "support/child_process.h"

namespace marlix::reindextest {
namespace {

constexpr uint32_t kRecords = 20000;

void WriteBytes(const std::string &path, const std::vector<uint8_t> &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The percentage the child waits at, set before the fork.
uint32_t g_kill_at = 0;
test::ChildChannel *g_channel = nullptr;
void *StopAt(void *record) {
  const auto *p = static_cast<const MarlixProgress *>(record);
  if (p->percent >= g_kill_at && g_channel != nullptr) {
    g_channel->Ready();
    g_channel->WaitForParent();  // killed here
  }
  return record;
}

TEST_F(ReindexTest, AKilledRebuildIsRefusedUntilRebuiltOrLeftUntouched) {
  uint32_t data = Employees("emp.dbf");
  for (uint32_t i = 0; i < kRecords; ++i) Add(data, Employee(Ssn((i * 7919) % kRecords), "X"));
  uint32_t index = Index("ssn.ix3", "SSN", static_cast<int32_t>(data), 1);
  ASSERT_EQ(Reindex1(index), 0);
  ASSERT_EQ(HandleCall(CLOSE_INDEX_XB, index), 0);
  ASSERT_EQ(HandleCall(CLOSE_DATA_XB, data), 0);
  indexes_.clear();
  const std::vector<uint8_t> pristine = FileBytes("ssn.ix3");

  for (uint32_t kill_at : {5u, 25u, 60u, 89u, 92u, 97u}) {
    SCOPED_TRACE("killed at " + std::to_string(kill_at) + " %");
    WriteBytes("ssn.ix3", pristine);
    g_kill_at = kill_at;
    {
      test::ChildProcess child([](test::ChildChannel &channel) -> int32_t {
        g_channel = &channel;
        OP op{OPEN_DATA_XB, 0, 0, "emp.dbf", kShared, 0};
        if (MARLIX(&op) != 0) return 1;
        OP oi{OPEN_INDEX_XB, 0, 0, "ssn.ix3", kShared, static_cast<int32_t>(op.handle)};
        if (MARLIX(&oi) != 0) return 2;
        QSP q{SET_SYSVARS_XB, 0, SYSVAR_PROGRESS_CALLBACK, reinterpret_cast<uintptr_t>(&StopAt)};
        if (MARLIX(&q) != 0) return 3;
        AP ap{REINDEX_XB, 0, oi.handle, 0, nullptr, nullptr, nullptr};
        (void)MARLIX(&ap);
        return 4;  // the kill point was never reached
      });
      ASSERT_TRUE(child.WaitReady()) << "the rebuild never reached the kill point";
    }  // the child is killed here, inside the rebuild

    OP op{OPEN_DATA_XB, 0, 0, "emp.dbf", kShared, 0};
    ASSERT_EQ(Call(&op), 0);
    OP oi{OPEN_INDEX_XB, 0, 0, "ssn.ix3", kShared, static_cast<int32_t>(op.handle)};
    ASSERT_EQ(Call(&oi), 0) << marlix_error_name(oi.stat);
    uint8_t key[72] = {};
    AP first{FIRST_KEY_XB, 0, oi.handle, 0, nullptr, key, nullptr};
    const int32_t rc = Call(&first);
    if (kill_at < 20) {
      EXPECT_EQ(rc, 0) << "killed before its first node write, the old tree stands";
      EXPECT_EQ(Keys(oi.handle).size(), kRecords);
    } else {
      EXPECT_EQ(rc, MLX_INDEX_INCOMPLETE) << marlix_error_name(rc);
    }
    ASSERT_EQ(Reindex1(oi.handle), 0);
    EXPECT_EQ(Keys(oi.handle).size(), kRecords);
    test::ExpectSoundTree(oi.handle, "after the rebuild");
    ASSERT_EQ(HandleCall(CLOSE_INDEX_XB, oi.handle), 0);
    ASSERT_EQ(HandleCall(CLOSE_DATA_XB, op.handle), 0);
  }
}

}  // namespace
}  // namespace marlix::reindextest

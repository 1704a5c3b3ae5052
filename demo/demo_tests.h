// The nine tests of the demo menu.  Each creates its scratch files in the
// current directory, asks its run options, runs, reports, and closes what it
// opened.  The result is that of the test's last engine call: the failing
// code when it stopped before opening any file, else the result of closing.
#ifndef MARLIX_DEMO_DEMO_TESTS_H
#define MARLIX_DEMO_DEMO_TESTS_H

#include <cstdint>

namespace marlix::demo {

int32_t RunBulkLoadTest();     // 1: add records, then Reindex (second thread or callback)
int32_t RunKeyOnlyTest();      // 2: an index without a data file
int32_t RunInsertTest();       // 3: all-or-nothing Insert
int32_t RunUpdateTest();       // 4: all-or-nothing Update, optional optimizing Reindex
int32_t RunJoinedViewsTest();  // 5: two data files and three indexes, joined views
int32_t RunMemoTest();         // 6: one memo per employee
int32_t RunManyFilesTest();    // 7: as many data and index files as asked, up to the handle table
int32_t RunLockingTest();      // 8: lock, insert, unlock
int32_t RunCustomOrderTest();  // 9: as 1, ordered by the demo's own compare routine on a float key

}  // namespace marlix::demo

#endif  // MARLIX_DEMO_DEMO_TESTS_H

// marlixdemo: initialises the engine, offers the nine tests in a menu until
// the user picks 0 (or a test fails before it opened anything), and shuts the
// engine down.  The exit status is the result of the final Exit, or the error
// code when Init fails.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "demo/demo_tests.h"
#include "demo/scaffolding.h"
#include "demo/system_calls.h"
#include "marlix.h"
#include "marlix_errors.h"

namespace marlix::demo {
namespace {

// File handles the demo asks the process to be able to hold: the whole
// handle table of the engine and a few more.
constexpr uint32_t kWantedHandles = 1030;

struct MenuEntry {
  const char *title;
  int32_t (*run)();
};

constexpr MenuEntry kMenu[9] = {
    {"Import/Add/REINDEX, with import data generated on-the-fly to DBF.", RunBulkLoadTest},
    {"Key I/O on non-Marlix data file (only index file is maintained).", RunKeyOnlyTest},
    {"Atomic INSERT (transaction-list of up to 512 files).", RunInsertTest},
    {"Atomic UPDATE (transaction-list of up to 512 files).", RunUpdateTest},
    {"Two-table joined view of EMPLOYEE and DEPARTMENT tables.", RunJoinedViewsTest},
    {"Memo support for text/BLOB data to DBT.", RunMemoTest},
    {"Files blowout -- many files opened simultaneously.", RunManyFilesTest},
    {"Lock file, region, & record; exclusive/shared relock.", RunLockingTest},
    {"Import/Add/REINDEX (as #1) using Custom sortFunction (float key).", RunCustomOrderTest},
};

void ShowMenu(uint32_t version) {
  Say("\n");
  Say("%sMarlix %u.%3.3u Demo.%s  NLS IX3/DBF/DBT/external %s\n\n", "", version / 1000, version % 1000, "",
      "[16-Oct-96]");
  Say("Take your pick (each has selectable run options):\n\n");
  Say(" 0. Exit demo\n");
  for (int i = 0; i < 8; ++i) Say(" %d. %s\n", i + 1, kMenu[i].title);
  Say(" 9. %s\n\n", kMenu[8].title);
  Say("Selection: ");
}

// Runs the menu until 0 is picked, the input ends, or a test returns a
// non-zero result.
void MenuLoop(uint32_t version) {
  for (;;) {
    ShowMenu(version);
    std::string line = ReadLine();
    // The end of the input ends the demo as 0 would; otherwise the menu
    // would be shown for ever.
    if (InputEnded()) return;
    char first = line.empty() ? '\0' : line[0];
    if (first == '0') return;
    unsigned selection = static_cast<unsigned>(static_cast<unsigned char>(first)) - '0';
    if (selection >= 1 && selection <= 9) {
      const MenuEntry &entry = kMenu[selection - 1];
      Say("\n");
      Say("%s%s%s\n\n", "", entry.title, "");
      const int32_t rc = entry.run();
      if (rc != 0) {
        // The test stopped before it opened a file: say what the code means.
        Say("%d: %s\n", rc, marlix_error_text(rc));
        return;
      }
    }
    Say("\nPress ENTER for select menu...");
    ReadLine();
  }
}

int Main() {
  MakeOutputUnbuffered();

  IP init{};
  init.func = INIT_XB;
  init.JFTsize = kWantedHandles;
  int32_t rc = MARLIX(&init);
  if (rc != 0) {
    Say("Failed Marlix initialization.  Err: %d\n", rc);
    return rc;
  }
  if (init.exitPtr == nullptr || std::atexit(init.exitPtr) != 0) {
    Say("\a\n<*> Could not register EXIT_XB with atexit().  Continuing...\n");
  }
  SwitchOffErrorDialogs();

  MenuLoop(init.versionMarlix);

  EP exit_pack{};
  exit_pack.func = EXIT_XB;
  return MARLIX(&exit_pack);
}

}  // namespace
}  // namespace marlix::demo

int main() { return marlix::demo::Main(); }

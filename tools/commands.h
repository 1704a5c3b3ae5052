// The subcommands of `marlix`: each takes its parsed arguments and returns
// the exit status (cli.h).  Their help texts are in main.cpp.
#pragma once

#include "tools/cli.h"

namespace marlix::tool {

int InfoCommand(const Args &args);
int DumpCommand(const Args &args);
int ImportCommand(const Args &args);
int CreateIndexCommand(const Args &args);
int ReindexCommand(const Args &args);
int PackCommand(const Args &args);
int MemoCommand(const Args &args);
int CheckCommand(const Args &args);
int RepairCommand(const Args &args);
int ExportCommand(const Args &args);

// Installs the engine's progress callback (system variable 43) so that
// Reindex and PackRecords draw `progress`; null removes it.
void ShowEngineProgress(Progress *progress);

}  // namespace marlix::tool

// marlix create-index, reindex and pack, and the engine's progress
// callback drawing a progress bar.
#include <cstdio>
#include <memory>

#include "tools/cli.h"
#include "tools/commands.h"
#include "tools/table.h"

namespace marlix::tool {
namespace {

// The bar EngineProgress draws on, shared because the callback gets nothing but the engine's
// record. It is borrowed, not owned: RebuildAll and PackCommand point it at a local Progress and
// set it back to null before that object goes out of scope.
Progress *g_progress = nullptr;

// Runs inside the MARLIX call that RebuildAll or PackCommand is waiting on. With no bar set, or a
// null record, it draws nothing.
void *EngineProgress(void *record) {
  const auto *p = static_cast<const MarlixProgress *>(record);
  if (g_progress != nullptr && p != nullptr) g_progress->Percent(p->percent);
  return nullptr;
}

// Matches the exact, lower-case spelling. On an unknown name *type keeps the caller's value, so
// the result must be checked before the type is used.
bool SortTypeOf(const std::string &order, uint32_t *type) {
  static const struct {
    const char *name;
    uint32_t type;
  } kOrders[] = {{"bytes", MLX_SORT_BYTES},   {"national", MLX_SORT_NATIONAL}, {"int16", MLX_SORT_INT16},
                 {"uint16", MLX_SORT_UINT16}, {"int32", MLX_SORT_INT32},       {"uint32", MLX_SORT_UINT32}};
  for (const auto &o : kOrders) {
    if (order == o.name) {
      *type = o.type;
      return true;
    }
  }
  return false;
}

// Reindex of every open index in `handles` (one list), with progress.
int RebuildAll(const std::vector<std::unique_ptr<Index>> &indexes, bool quiet) {
  // Each index gets its own engine call and its own bar. The first failure ends the loop, leaving
  // the later indexes as they were.
  for (const auto &index : indexes) {
    Progress progress("reindex " + index->Path(), quiet);
    ShowEngineProgress(&progress);
    AP ap{};
    ap.func = REINDEX_XB;
    ap.handle = index->Handle();
    int32_t rc = MARLIX(&ap);
    // A positive result up to MLX_MAX_LIST_PACKS is not itself the error code: the status of this
    // one pack is in ap.stat, and a stat of 0 there still counts as success.
    if (rc > 0 && rc <= MLX_MAX_LIST_PACKS) rc = ap.stat;
    // Unhook the callback before the bar is finished and destroyed, and before the error return
    // below, so no path leaves g_progress dangling.
    ShowEngineProgress(nullptr);
    progress.Finish();
    if (rc != 0) return FailCode(index->Path(), "rebuilding", rc);
  }
  return kExitOk;
}

}  // namespace

void ShowEngineProgress(Progress *progress) {
  // The pointer is set before the callback is registered, so the first report already finds its
  // bar. On removal it is null before the engine lets go of the callback.
  g_progress = progress;
  (void)SetSysVar(SYSVAR_PROGRESS_CALLBACK, progress != nullptr ? reinterpret_cast<uintptr_t>(&EngineProgress) : 0);
}

int CreateIndexCommand(const Args &args) {
  if (args.positional.size() != 2) return Fail("", "create-index needs DATA.dbf and INDEX.ix3 (see --help)");
  if (!args.Has("key")) return Fail("", "create-index needs --key EXPR");
  // Unique is the default, so --unique only matters here, where it rules out --duplicates.
  if (args.Has("unique") && args.Has("duplicates")) return Fail("", "--unique and --duplicates exclude each other");
  uint32_t type = MLX_SORT_BYTES;
  if (args.Has("order") && !SortTypeOf(args.Get("order"), &type)) {
    return Fail("", "unknown order " + args.Get("order") + " (bytes, national, int16, uint16, int32, uint32)");
  }
  const uint32_t node_size = static_cast<uint32_t>(std::strtoul(args.Get("node-size", "512").c_str(), nullptr, 10));
  const std::string &data = args.positional[0];
  const std::string &path = args.positional[1];
  // Declared before the table and the indexes: locals are destroyed in reverse order, so every
  // file is closed before the engine exits.
  Engine engine;
  if (!engine.Ok()) return kExitFailed;
  Table table;
  if (int rc = table.Open(data, true); rc != kExitOk) return rc;
  const std::string key = args.Get("key");
  CIP cip{};
  cip.func = CREATE_INDEX_XB;
  cip.filename = path.c_str();
  cip.keyExp = key.c_str();
  cip.xbLink = static_cast<int32_t>(table.Handle());
  // The duplicates flag shares one word with the sort type: --order int32 --duplicates gives
  // MLX_SORT_INT32 | MLX_SORT_DUPLICATES.
  cip.sortFunction = type | (args.Has("duplicates") ? MLX_SORT_DUPLICATES : 0);
  cip.nodeSize = node_size;
  int32_t rc = MARLIX(&cip);
  if (rc != 0) return FailCode(path, "cannot create the index", rc);
  std::vector<std::unique_ptr<Index>> indexes;
  indexes.push_back(std::make_unique<Index>());
  // The new index is opened with the table as its link, then filled by the same rebuild that
  // reindex uses; the key count is read only after that.
  if (int st = indexes.back()->Open(path, &table, true); st != kExitOk) return st;
  if (int st = RebuildAll(indexes, args.Has("quiet")); st != kExitOk) return st;
  std::printf("%s: %u keys\n", path.c_str(), indexes.back()->Stat().keys);
  return kExitOk;
}

int ReindexCommand(const Args &args) {
  if (args.positional.empty()) return Fail("", "reindex needs at least one index (see --help)");
  if (!args.Has("data")) return Fail("", "reindex needs --data DATA.dbf");
  Engine engine;
  if (!engine.Ok()) return kExitFailed;
  Table table;
  if (int rc = table.Open(args.Get("data"), true); rc != kExitOk) return rc;
  std::vector<std::unique_ptr<Index>> indexes;
  // Open all before rebuilding any: a wrong path among the arguments ends the command while the
  // indexes are still unchanged.
  for (const std::string &path : args.positional) {
    indexes.push_back(std::make_unique<Index>());
    if (int rc = indexes.back()->Open(path, &table, true); rc != kExitOk) return rc;
  }
  if (int rc = RebuildAll(indexes, args.Has("quiet")); rc != kExitOk) return rc;
  for (const auto &index : indexes) std::printf("%s: %u keys\n", index->Path().c_str(), index->Stat().keys);
  return kExitOk;
}

int PackCommand(const Args &args) {
  if (args.positional.size() != 1) return Fail("", "pack needs one data file (see --help)");
  Engine engine;
  if (!engine.Ok()) return kExitFailed;
  Table table;
  if (int rc = table.Open(args.positional[0], true); rc != kExitOk) return rc;
  // Open the indexes first: a pack is not started when one cannot be rebuilt afterwards.
  std::vector<std::unique_ptr<Index>> indexes;
  for (const std::string &path : args.All("index")) {
    indexes.push_back(std::make_unique<Index>());
    if (int rc = indexes.back()->Open(path, &table, true); rc != kExitOk) return rc;
  }
  // Records() asks the engine afresh, so the count must be taken before the pack. With 100 before
  // and 93 after, 7 removed records are reported.
  const uint32_t before = table.Records();
  {
    Progress progress("pack", args.Has("quiet"));
    ShowEngineProgress(&progress);
    const int32_t rc = HandleCall(PACK_RECORDS_XB, table.Handle());
    ShowEngineProgress(nullptr);
    progress.Finish();
    if (rc != 0) return FailCode(table.Path(), "packing", rc);
  }
  const uint32_t after = table.Records();
  std::printf("%s: %u records, %u deleted records removed\n", table.Path().c_str(), after, before - after);
  if (int rc = RebuildAll(indexes, args.Has("quiet")); rc != kExitOk) return rc;
  for (const auto &index : indexes) std::printf("%s: rebuilt, %u keys\n", index->Path().c_str(), index->Stat().keys);
  return kExitOk;
}

}  // namespace marlix::tool

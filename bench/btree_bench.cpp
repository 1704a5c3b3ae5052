// The B-tree against two reference engines, in one process on the same keys:
// storing 1,000,000 random 8-byte keys, 100,000 random exact look-ups (keys
// only, and with the record), and a full scan in key order (keys only, and
// with the records).
//   engine: StoreKey / EqualKey / GetEqual / NextKey / GetNext through the
//           entry point, 2048-byte nodes, an index linked to a data file of
//           1,000,000 records of 9 bytes;
//   SQLite: a table (key, rec, data) with an index on (key, rec), journal
//           off, synchronous off, one transaction for the inserts;
//   LMDB:   a key -> record-number database and a record-number -> record
//           database, one write transaction.
// Each measurement runs once (the store builds what the look-ups use); the
// ratios engine / SQLite and engine / LMDB are printed at the end.
#include <benchmark/benchmark.h>
#include <lmdb.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/index/index_control_block.h"
#include "marlix.h"

namespace {

constexpr uint32_t kKeys = 1000000;
constexpr uint32_t kLookups = 100000;
// Every engine stores the same 9 bytes per record, a blank tag byte followed by the 8 key bytes,
// so the record look-ups and scans copy equal amounts.
constexpr uint32_t kRecordLength = 9;  // tag + KEY C(8)

// Entries are named operation/contender, such as "store/engine", while g_reads uses the operation
// alone. Report rebuilds these names from its own table, so a name changed in a benchmark must
// change there too; a name that was not filled reads as 0.
std::map<std::string, double> g_seconds;
std::map<std::string, double> g_reads;  // node reads from the file per operation (engine)

double Since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// The condition is evaluated in every build, unlike an assert, so calls with side effects may
// stand inside it. std::exit still destroys function-local statics that are fully constructed, so
// a finished Workload removes its directory on failure too.
void Check(bool ok, const char *what) {
  if (!ok) {
    std::fprintf(stderr, "btree_bench: %s failed\n", what);
    std::exit(1);
  }
}

struct Workload {
  std::vector<std::string> keys;  // unique, random order; key i belongs to record i + 1
  std::vector<uint32_t> lookups;  // indexes into keys
  std::string dir;

  Workload() {
    // The fixed seed gives the same keys and look-ups on each run. Both come from one generator,
    // so changing kKeys also changes the look-up sequence.
    std::mt19937_64 rng(20261222);
    std::set<uint64_t> seen;
    while (keys.size() < kKeys) {
      uint64_t v = rng();
      // The loop counts stored keys, not draws, so a skipped value is replaced by a later draw.
      if (!seen.insert(v).second) continue;
      // Keys are bytes compared in order; avoid a leading 0 byte (a key whose
      // first byte is 0 is "no key" to the re-position look-up).
      v |= 0x0100000000000000ull;
      std::string k(8, '\0');
      // The most significant byte goes first, so byte-wise comparison gives numeric order:
      // 0x0102030405060708 becomes the bytes 01 02 03 04 05 06 07 08, with b = 0 shifting by 56
      // and b = 7 by 0.
      for (int b = 0; b < 8; ++b) k[b] = static_cast<char>(v >> (56 - 8 * b));
      keys.push_back(k);
    }
    // Drawn with replacement, so a key may be looked up more than once. Each entry n is a position
    // in keys, and the look-ups expect record number n + 1 for it.
    for (uint32_t i = 0; i < kLookups; ++i) lookups.push_back(static_cast<uint32_t>(rng() % kKeys));
    std::string pattern = (std::filesystem::temp_directory_path() / "marlix-btree-bench-XXXXXX").string();
    // mkdtemp replaces the trailing X characters in place, so the pattern has to be a writable
    // string, and it holds the real directory name afterwards.
    Check(mkdtemp(pattern.data()) != nullptr, "mkdtemp");
    dir = pattern;
  }
  ~Workload() { std::filesystem::remove_all(dir); }
};

// Built on first use. The constructors of Engine, Sqlite and Lmdb call this for their paths, so
// the workload is complete before any of them and is destroyed after them.
Workload &W() {
  static Workload w;
  return w;
}

// ---------------------------------------------------------------- engine
struct Engine {
  uint32_t data = 0;
  uint32_t index = 0;

  // The order matters: the data file must be open before the index is created and opened, since
  // both calls take its handle. The records are added here, outside any timing, while the keys go
  // in through EngineStore, so the store figure covers index work only.
  Engine() {
    IP ip{};
    ip.func = INIT_XB;
    ip.JFTsize = 64;
    Check(MARLIX(&ip) == 0, "Init");
    const std::string dbf = W().dir + "/keys.dbf";
    const std::string ix3 = W().dir + "/keys.ix3";
    FD field{};
    std::strncpy(field.fieldName, "KEY", 10);
    field.fieldType = 'C';
    field.fieldLen = 8;
    CDP cdp{CREATE_DATA_XB, 0, dbf.c_str(), 1, &field, 0x03};
    Check(MARLIX(&cdp) == 0, "CreateData");
    OP op{OPEN_DATA_XB, 0, 0, dbf.c_str(), MARLIX_OPEN_READ_WRITE | MARLIX_SHARE_DENY_NONE, -1};
    Check(MARLIX(&op) == 0, "OpenData");
    data = op.handle;
    char record[kRecordLength];
    for (uint32_t i = 0; i < kKeys; ++i) {
      record[0] = ' ';
      std::memcpy(record + 1, W().keys[i].data(), 8);
      // Records are appended in the order of keys, which is what makes key i belong to record i +
      // 1. The record number checks in the look-ups depend on it.
      AP ap{ADD_RECORD_XB, 0, data, 0, record, nullptr, nullptr};
      Check(MARLIX(&ap) == 0, "AddRecord");
    }
    CIP cip{CREATE_INDEX_XB, 0, ix3.c_str(), "KEY", static_cast<int32_t>(data), 1, 0, 0, nullptr, 2048};
    Check(MARLIX(&cip) == 0, "CreateIndex");
    // The last member is the link: the handle of the open data file for an index, where the data
    // file itself was opened with -1.
    OP oi{
        OPEN_INDEX_XB, 0, 0, ix3.c_str(), MARLIX_OPEN_READ_WRITE | MARLIX_SHARE_DENY_NONE, static_cast<int32_t>(data)};
    Check(MARLIX(&oi) == 0, "OpenIndex");
    index = oi.handle;
  }
};

Engine &E() {
  static Engine e;
  return e;
}

// Node reads that went to the file so far (requests minus buffer hits).
uint64_t FileNodeReads() {
  SIP sip{};
  sip.func = STAT_INDEX_XB;
  sip.handle = E().index;
  Check(MARLIX(&sip) == 0, "StatIndex");
  const auto *icb = static_cast<const marlix::IndexControlBlock *>(sip.herePtr);
  return uint64_t(icb->node_read_count) - icb->node_hit_count;
}

// Stores each key once, paired with its record number. It must run before the engine look-ups and
// scans, and only once, since the scan expects exactly kKeys entries.
void EngineStore(benchmark::State &state) {
  Engine &e = E();
  for (auto _ : state) {
    const uint64_t reads = FileNodeReads();
    auto t = std::chrono::steady_clock::now();
    for (uint32_t i = 0; i < kKeys; ++i) {
      AP ap{STORE_KEY_XB, 0, e.index, static_cast<int32_t>(i + 1), nullptr, W().keys[i].data(), nullptr};
      Check(MARLIX(&ap) == 0, "StoreKey");
    }
    // The header flush is inside the timed span, as the commits are for SQLite and LMDB.
    HP hp{FLUSH_INDEX_HEADER_XB, 0, e.index};
    Check(MARLIX(&hp) == 0, "FlushIndexHeader");
    g_seconds["store/engine"] = Since(t);
    g_reads["store"] = double(FileNodeReads() - reads) / kKeys;
  }
}

// One loop serves both measurements: the function code alone decides whether the call fetches just
// the key's record number or the record as well.
void EngineLookup(benchmark::State &state, bool record) {
  Engine &e = E();
  char key[8] = {};
  char rec[kRecordLength] = {};
  for (auto _ : state) {
    const uint64_t reads = FileNodeReads();
    auto t = std::chrono::steady_clock::now();
    for (uint32_t n : W().lookups) {
      std::memcpy(key, W().keys[n].data(), 8);
      // The record number goes in as 0 and is read back from the pack after the call. For look-up
      // n = 41, the check demands record 42.
      AP ap{record ? uint32_t(GET_EQUAL_XB) : uint32_t(EQUAL_KEY_XB), 0, e.index, 0, rec, key, nullptr};
      Check(MARLIX(&ap) == 0 && ap.recNo == static_cast<int32_t>(n + 1), "EqualKey");
    }
    g_seconds[record ? "get/engine" : "lookup/engine"] = Since(t);
    g_reads[record ? "get" : "lookup"] = double(FileNodeReads() - reads) / kLookups;
  }
}

// Walks the index from the first key, reusing one pack and changing only its function code from
// first to next.
void EngineScan(benchmark::State &state, bool record) {
  Engine &e = E();
  char key[8] = {};
  char rec[kRecordLength] = {};
  for (auto _ : state) {
    const uint64_t reads = FileNodeReads();
    auto t = std::chrono::steady_clock::now();
    AP ap{record ? uint32_t(GET_FIRST_XB) : uint32_t(FIRST_KEY_XB), 0, e.index, 0, rec, key, nullptr};
    uint32_t count = 0;
    int32_t rc = MARLIX(&ap);
    while (rc == 0) {
      ++count;
      ap.func = record ? GET_NEXT_XB : NEXT_KEY_XB;
      rc = MARLIX(&ap);
    }
    // The loop ends on any non-zero code, so the code must be checked to tell the normal end of
    // the index from an error, and the count to show that no entry was missed.
    Check(rc == MLX_END_OF_INDEX && count == kKeys, "scan");
    g_seconds[record ? "getscan/engine" : "scan/engine"] = Since(t);
    g_reads[record ? "getscan" : "scan"] = double(FileNodeReads() - reads) / kKeys;
  }
}

// ---------------------------------------------------------------- SQLite
struct Sqlite {
  sqlite3 *db = nullptr;
  Sqlite() {
    Check(sqlite3_open((W().dir + "/keys.sqlite").c_str(), &db) == SQLITE_OK, "sqlite3_open");
    Exec("PRAGMA journal_mode=OFF");
    Exec("PRAGMA synchronous=OFF");
    Exec("CREATE TABLE t(k BLOB, rec INTEGER, data BLOB)");
    // The index holds both k and rec, so a query for rec alone can be answered from it without
    // touching the table. Asking for data forces a visit to the table row, the counterpart of
    // GetEqual.
    Exec("CREATE INDEX tk ON t(k, rec)");
  }
  // The SQL text doubles as the failure message.
  void Exec(const char *sql) { Check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK, sql); }
  // The caller owns the returned statement and must finalize it.
  sqlite3_stmt *Prepare(const char *sql) {
    sqlite3_stmt *s = nullptr;
    Check(sqlite3_prepare_v2(db, sql, -1, &s, nullptr) == SQLITE_OK, sql);
    return s;
  }
};

Sqlite &S() {
  static Sqlite s;
  return s;
}

void SqliteStore(benchmark::State &state) {
  Sqlite &s = S();
  for (auto _ : state) {
    auto t = std::chrono::steady_clock::now();
    // One explicit transaction spans all inserts; without it SQLite would run each insert in a
    // transaction of its own.
    s.Exec("BEGIN");
    sqlite3_stmt *ins = s.Prepare("INSERT INTO t(k, rec, data) VALUES(?, ?, ?)");
    char record[kRecordLength];
    for (uint32_t i = 0; i < kKeys; ++i) {
      record[0] = ' ';
      std::memcpy(record + 1, W().keys[i].data(), 8);
      // SQLITE_STATIC lets SQLite use the key bytes in place, which holds because the workload's
      // strings stay unchanged. The record below is bound as SQLITE_TRANSIENT, so SQLite takes a
      // copy of a buffer that the next round overwrites.
      sqlite3_bind_blob(ins, 1, W().keys[i].data(), 8, SQLITE_STATIC);
      sqlite3_bind_int64(ins, 2, i + 1);
      sqlite3_bind_blob(ins, 3, record, kRecordLength, SQLITE_TRANSIENT);
      Check(sqlite3_step(ins) == SQLITE_DONE, "insert");
      sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    s.Exec("COMMIT");
    g_seconds["store/sqlite"] = Since(t);
  }
}

void SqliteLookup(benchmark::State &state, bool record) {
  Sqlite &s = S();
  // Prepared once, before the clock starts, so parsing the SQL is not part of the look-up time.
  // SqliteScan prepares inside its timed span, where the cost is spread over a whole scan.
  sqlite3_stmt *q = s.Prepare(record ? "SELECT rec, data FROM t WHERE k = ?" : "SELECT rec FROM t WHERE k = ?");
  char rec[kRecordLength] = {};
  for (auto _ : state) {
    auto t = std::chrono::steady_clock::now();
    for (uint32_t n : W().lookups) {
      sqlite3_bind_blob(q, 1, W().keys[n].data(), 8, SQLITE_STATIC);
      Check(sqlite3_step(q) == SQLITE_ROW && sqlite3_column_int64(q, 0) == n + 1, "select");
      // The column pointer is valid only until the statement is stepped, reset or finalized, so
      // the copy comes before the reset.
      if (record) std::memcpy(rec, sqlite3_column_blob(q, 1), kRecordLength);
      // A statement that has been stepped must be reset before new values can be bound to it.
      sqlite3_reset(q);
    }
    g_seconds[record ? "get/sqlite" : "lookup/sqlite"] = Since(t);
  }
  // Makes the buffer's contents count as used, so the compiler can't drop the copies into it.
  benchmark::DoNotOptimize(rec);
  sqlite3_finalize(q);
}

void SqliteScan(benchmark::State &state, bool record) {
  Sqlite &s = S();
  char key[8] = {};
  char rec[kRecordLength] = {};
  for (auto _ : state) {
    auto t = std::chrono::steady_clock::now();
    sqlite3_stmt *q = s.Prepare(record ? "SELECT k, rec, data FROM t ORDER BY k" : "SELECT k, rec FROM t ORDER BY k");
    uint32_t count = 0;
    while (sqlite3_step(q) == SQLITE_ROW) {
      std::memcpy(key, sqlite3_column_blob(q, 0), 8);
      if (record) std::memcpy(rec, sqlite3_column_blob(q, 2), kRecordLength);
      ++count;
    }
    sqlite3_finalize(q);
    // Any step result other than a row ends the loop, an error included, so the count is what
    // proves the scan complete.
    Check(count == kKeys, "sqlite scan");
    g_seconds[record ? "getscan/sqlite" : "scan/sqlite"] = Since(t);
  }
  benchmark::DoNotOptimize(key);
  benchmark::DoNotOptimize(rec);
}

// ---------------------------------------------------------------- LMDB
struct Lmdb {
  MDB_env *env = nullptr;
  MDB_dbi idx = 0;
  MDB_dbi data = 0;
  Lmdb() {
    const std::string path = W().dir + "/lmdb";
    // LMDB expects the environment path to be an existing directory.
    std::filesystem::create_directory(path);
    Check(mdb_env_create(&env) == 0, "mdb_env_create");
    // The map size caps the whole database at 2 GiB (1 << 31 bytes); puts beyond it fail. The
    // database limit must be set before the environment is opened, and named databases need it to
    // be above zero.
    mdb_env_set_mapsize(env, size_t(1) << 31);
    mdb_env_set_maxdbs(env, 4);
    // MDB_NOSYNC leaves out the flush at commit, matching SQLite's synchronous=OFF.
    Check(mdb_env_open(env, path.c_str(), MDB_NOSYNC, 0644) == 0, "mdb_env_open");
  }
};

Lmdb &L() {
  static Lmdb l;
  return l;
}

void LmdbStore(benchmark::State &state) {
  Lmdb &l = L();
  for (auto _ : state) {
    auto t = std::chrono::steady_clock::now();
    MDB_txn *txn = nullptr;
    Check(mdb_txn_begin(l.env, nullptr, 0, &txn) == 0, "mdb_txn_begin");
    // The handles are kept in the shared Lmdb object and become usable by later transactions once
    // this one commits, so the LMDB look-ups and scans need this benchmark to have run first.
    Check(mdb_dbi_open(txn, "idx", MDB_CREATE, &l.idx) == 0, "open idx");
    // MDB_INTEGERKEY compares keys as native integers. Compared as bytes on a little-endian
    // machine, record 256 (00 01 00 00) would sort before record 1 (01 00 00 00), and the puts
    // would no longer arrive in key order.
    Check(mdb_dbi_open(txn, "data", MDB_CREATE | MDB_INTEGERKEY, &l.data) == 0, "open data");
    char record[kRecordLength];
    for (uint32_t i = 0; i < kKeys; ++i) {
      uint32_t rec_no = i + 1;
      MDB_val k{8, W().keys[i].data()};
      MDB_val v{4, &rec_no};
      Check(mdb_put(txn, l.idx, &k, &v, 0) == 0, "mdb_put idx");
      record[0] = ' ';
      std::memcpy(record + 1, W().keys[i].data(), 8);
      MDB_val rk{4, &rec_no};
      MDB_val rv{kRecordLength, record};
      // mdb_put copies the key and the value, so rec_no and record can be reused in the next
      // round.
      Check(mdb_put(txn, l.data, &rk, &rv, 0) == 0, "mdb_put data");
    }
    Check(mdb_txn_commit(txn) == 0, "mdb_txn_commit");
    g_seconds["store/lmdb"] = Since(t);
  }
}

// All look-ups share one read transaction, whose begin and end are counted in the time. A record
// costs a second mdb_get, keyed by the number found in the first.
void LmdbLookup(benchmark::State &state, bool record) {
  Lmdb &l = L();
  char rec[kRecordLength] = {};
  for (auto _ : state) {
    auto t = std::chrono::steady_clock::now();
    MDB_txn *txn = nullptr;
    Check(mdb_txn_begin(l.env, nullptr, MDB_RDONLY, &txn) == 0, "mdb_txn_begin");
    for (uint32_t n : W().lookups) {
      MDB_val k{8, W().keys[n].data()};
      MDB_val v;
      Check(mdb_get(txn, l.idx, &k, &v) == 0, "mdb_get");
      uint32_t rec_no;
      // Copied out rather than read through a cast pointer, because LMDB does not promise that a
      // value is aligned for a 32-bit integer.
      std::memcpy(&rec_no, v.mv_data, 4);
      Check(rec_no == n + 1, "lmdb rec");
      if (record) {
        MDB_val rk{4, &rec_no};
        MDB_val rv;
        Check(mdb_get(txn, l.data, &rk, &rv) == 0, "mdb_get data");
        std::memcpy(rec, rv.mv_data, kRecordLength);
      }
    }
    // Aborting is the plain way to end a read-only transaction; there is nothing to commit.
    mdb_txn_abort(txn);
    g_seconds[record ? "get/lmdb" : "lookup/lmdb"] = Since(t);
  }
  benchmark::DoNotOptimize(rec);
}

void LmdbScan(benchmark::State &state, bool record) {
  Lmdb &l = L();
  char key[8] = {};
  char rec[kRecordLength] = {};
  for (auto _ : state) {
    auto t = std::chrono::steady_clock::now();
    MDB_txn *txn = nullptr;
    Check(mdb_txn_begin(l.env, nullptr, MDB_RDONLY, &txn) == 0, "mdb_txn_begin");
    MDB_cursor *cur = nullptr;
    Check(mdb_cursor_open(txn, l.idx, &cur) == 0, "mdb_cursor_open");
    MDB_val k, v;
    uint32_t count = 0;
    // The cursor returns non-zero past the last key and also on error; the count check after the
    // loop tells the two apart.
    for (int rc = mdb_cursor_get(cur, &k, &v, MDB_FIRST); rc == 0; rc = mdb_cursor_get(cur, &k, &v, MDB_NEXT)) {
      std::memcpy(key, k.mv_data, 8);
      if (record) {
        MDB_val rk{4, v.mv_data};
        MDB_val rv;
        Check(mdb_get(txn, l.data, &rk, &rv) == 0, "mdb_get data");
        std::memcpy(rec, rv.mv_data, kRecordLength);
      }
      ++count;
    }
    mdb_cursor_close(cur);
    mdb_txn_abort(txn);
    Check(count == kKeys, "lmdb scan");
    g_seconds[record ? "getscan/lmdb" : "scan/lmdb"] = Since(t);
  }
  benchmark::DoNotOptimize(key);
  benchmark::DoNotOptimize(rec);
}

// Turns total seconds into nanoseconds per operation: 0.5 s for 1,000,000 stores prints as 500.
// The ratios divide the engine's time by the other's, so a value below 1 means the engine was
// faster.
void Report() {
  struct Row {
    const char *what;
    const char *name;
    uint32_t ops;
  };
  const Row rows[] = {{"store 1,000,000 keys", "store", kKeys},
                      {"100,000 exact look-ups, keys (EqualKey)", "lookup", kLookups},
                      {"100,000 exact look-ups, records (GetEqual)", "get", kLookups},
                      {"key-order scan, keys (NextKey)", "scan", kKeys},
                      {"key-order scan, records (GetNext)", "getscan", kKeys}};
  std::printf("\n%-44s %12s %12s %12s %10s %10s %12s\n", "B-tree, ns per operation", "engine", "sqlite", "lmdb",
              "eng/sqlite", "eng/lmdb", "node reads");
  for (const Row &r : rows) {
    const std::string n = r.name;
    const double e = g_seconds[n + "/engine"] * 1e9 / r.ops;
    const double s = g_seconds[n + "/sqlite"] * 1e9 / r.ops;
    const double l = g_seconds[n + "/lmdb"] * 1e9 / r.ops;
    std::printf("%-44s %12.0f %12.0f %12.0f %10.2f %10.2f %12.2f\n", r.what, e, s, l, e / s, e / l, g_reads[n]);
  }
}

}  // namespace

int main(int argc, char **argv) {
  W();
  E();  // the data file is built before anything is timed
  // A single iteration is required, not just quick: a second pass of a store benchmark would
  // insert every key again into the same database.
  auto reg = [](const char *name, auto fn) {
    benchmark::RegisterBenchmark(name, fn)->Iterations(1)->Unit(benchmark::kMillisecond);
  };
  // Benchmarks run in the order they are registered, so the three stores come first and fill what
  // the look-ups and scans read.
  reg("Store/engine", EngineStore);
  reg("Store/sqlite", SqliteStore);
  reg("Store/lmdb", LmdbStore);
  reg("EqualKey/engine", [](benchmark::State &s) { EngineLookup(s, false); });
  reg("EqualKey/sqlite", [](benchmark::State &s) { SqliteLookup(s, false); });
  reg("EqualKey/lmdb", [](benchmark::State &s) { LmdbLookup(s, false); });
  reg("GetEqual/engine", [](benchmark::State &s) { EngineLookup(s, true); });
  reg("GetEqual/sqlite", [](benchmark::State &s) { SqliteLookup(s, true); });
  reg("GetEqual/lmdb", [](benchmark::State &s) { LmdbLookup(s, true); });
  reg("NextKey/engine", [](benchmark::State &s) { EngineScan(s, false); });
  reg("NextKey/sqlite", [](benchmark::State &s) { SqliteScan(s, false); });
  reg("NextKey/lmdb", [](benchmark::State &s) { LmdbScan(s, false); });
  reg("GetNext/engine", [](benchmark::State &s) { EngineScan(s, true); });
  reg("GetNext/sqlite", [](benchmark::State &s) { SqliteScan(s, true); });
  reg("GetNext/lmdb", [](benchmark::State &s) { LmdbScan(s, true); });
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  Report();
  // The engine shuts down here, before the workload's destructor removes the directory holding its
  // files at program exit.
  EP ep{EXIT_XB, 0};
  MARLIX(&ep);
  return 0;
}

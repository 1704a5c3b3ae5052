// The bulk rebuild against the references, in one process on the same
// 1,000,000 records of 56 bytes (tag, SSN C9, LNAME C16, FNAME C16,
// SALARY N8, DEPT C6):
//   engine:  REINDEX_XB of the name index (SUBSTR(LNAME,1,8), national
//            order, duplicates allowed) and of the SSN index (byte order),
//            with the default work buffer and with system variable 33 at
//            16 MB; 2048-byte nodes;
//   SQLite:  CREATE INDEX on the same table (journal off, synchronous off);
//   LMDB:    the same index built by extracting the keys, sorting them and
//            appending them in order (MDB_APPEND / MDB_APPENDDUP);
//   StoreKey the same keys stored one by one through the entry point;
//   sort:    std::sort of the same (key, record number) items, the bound.
// The engine's work-buffer allocations are counted through the allocate and
// free services, and the process's peak resident memory is reset before
// and read after each rebuild (/proc/self/clear_refs, VmHWM).  Ratios are
// printed at the end.
#include <benchmark/benchmark.h>
#include <lmdb.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/txn/reindex.h"
#include "marlix.h"

namespace {

constexpr uint32_t kRecords = 1000000;
// The leading byte plus 9 + 16 + 16 + 8 + 6 bytes of fields. SSN therefore starts at 1, LNAME at
// 10, FNAME at 26, SALARY at 42 and DEPT at 50, offsets that the constructor and OpenSqlite partly
// use as plain numbers.
constexpr uint32_t kRecordLength = 56;
constexpr uint32_t kSsnOffset = 1;
constexpr uint32_t kNameOffset = 10;
constexpr uint32_t kBigBuffer = 16u << 20;

// Mean seconds under keys such as "engine name 16MB" or "sqlite ssn". Report builds the same
// strings, so a label has to change in both places.
std::map<std::string, double> g_seconds;
std::map<std::string, std::pair<uint64_t, uint64_t>> g_memory;  // engine peak bytes, RSS growth

double Since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// std::exit also destroys the finished Workload, so a failure inside a benchmark still shuts the
// engine down and removes the directory.
void Check(bool ok, const char *what) {
  if (!ok) {
    std::fprintf(stderr, "reindex_bench: %s failed\n", what);
    std::exit(1);
  }
}

// ------------------------------------------------------------ memory accounting
uint64_t g_live = 0, g_peak = 0;

// Every block is mapped on its own (fresh zero pages), so the resident set
// grows by exactly the pages an operation touches.
int32_t CountingAllocate(uint32_t size, void **pointer) {
  // Sixteen bytes more than asked for are mapped: the first eight keep the size for CountingFree,
  // and the caller's pointer starts behind all sixteen, which leaves it 16-byte aligned.
  void *map = mmap(nullptr, size + 16u, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (map == MAP_FAILED) return 8;
  auto *block = static_cast<uint64_t *>(map);
  block[0] = size;
  g_live += size;
  g_peak = std::max(g_peak, g_live);
  *pointer = block + 2;
  return 0;
}
int32_t CountingFree(void *pointer) {
  if (pointer == nullptr) return 0;
  auto *block = static_cast<uint64_t *>(pointer) - 2;
  // The size lives in the mapping itself, so the counter has to be lowered before munmap takes the
  // block away.
  g_live -= block[0];
  munmap(block, block[0] + 16u);
  return 0;
}

uint64_t StatusKb(const char *field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    // The field name is matched at the start of the line, colon included; strtoull then skips the
    // blanks and stops at the unit, so "VmRSS:   5120 kB" gives 5120. Without a match the result
    // is 0.
    if (line.rfind(field, 0) == 0) return std::strtoull(line.c_str() + std::strlen(field), nullptr, 10);
  }
  return 0;
}
void ResetPeakRss() {
  std::ofstream out("/proc/self/clear_refs");
  // On Linux, writing 5 here sets the peak (VmHWM) back to the current resident size. The stream
  // is flushed as it goes out of scope, before the caller reads its starting value.
  out << "5";
}

// ------------------------------------------------------------ the workload
struct Workload {
  std::string dir;
  std::vector<uint8_t> records;  // kRecords x kRecordLength
  // Weights of the national order, zero until OpenIndex has opened an index of that order. The
  // zeros come from the static storage of W(), and OpenIndex tests the first byte to see whether
  // the table is loaded.
  uint8_t collate[256];
  uint32_t data = 0;

  Workload() {
    char tmpl[] = "/tmp/marlix_reindex_bench_XXXXXX";
    Check(mkdtemp(tmpl) != nullptr, "mkdtemp");
    dir = tmpl;
    // The later file names, those of SQLite and LMDB included, are relative and land in this
    // directory.
    Check(chdir(dir.c_str()) == 0, "chdir");
    // The counting allocator goes in before Init, so that every block the
    // engine frees was allocated by it.
    QSP sv{SET_VECTORS_XB, 0, VECTOR_ALLOCATE_MEMORY, reinterpret_cast<uintptr_t>(&CountingAllocate)};
    Check(MARLIX(&sv) == 0, "SetVectors allocate");
    sv = QSP{SET_VECTORS_XB, 0, VECTOR_FREE_MEMORY, reinterpret_cast<uintptr_t>(&CountingFree)};
    Check(MARLIX(&sv) == 0, "SetVectors free");
    IP ip{};
    ip.func = INIT_XB;
    Check(MARLIX(&ip) == 0, "Init");

    // Random names (upper and lower case), SSNs a permutation of 0..N-1.
    std::mt19937_64 rng(20261222);
    std::vector<uint32_t> ssn(kRecords);
    // Gives 100000000, 100000007 and so on up to 106999993: nine digits each and none twice, so
    // the SSN index has no duplicates. The shuffle then separates key order from record order.
    for (uint32_t i = 0; i < kRecords; ++i) ssn[i] = i * 7 + 100000000u;
    std::shuffle(ssn.begin(), ssn.end(), rng);
    records.assign(size_t{kRecords} * kRecordLength, ' ');
    for (uint32_t i = 0; i < kRecords; ++i) {
      char *r = reinterpret_cast<char *>(&records[size_t{i} * kRecordLength]);
      char buf[16];
      std::snprintf(buf, sizeof buf, "%09u", ssn[i]);
      std::memcpy(r + kSsnOffset, buf, 9);
      // Names get 5 to 12 letters, within the 16 of LNAME. The index takes the first 8 bytes, so
      // shorter names carry blanks from the fill in their key.
      const int len = 5 + static_cast<int>(rng() % 8);
      for (int k = 0; k < len; ++k) r[kNameOffset + k] = static_cast<char>((k == 0 ? 'A' : 'a') + rng() % 26);
      std::memcpy(r + 26, "ANN", 3);
      std::memcpy(r + 42, "    1000", 8);
      std::memcpy(r + 50, "SALES ", 6);
    }

    FD fields[5] = {};
    auto set = [&](int i, const char *n, uint8_t len) {
      std::strncpy(fields[i].fieldName, n, 10);
      fields[i].fieldType = 'C';
      fields[i].fieldLen = len;
    };
    set(0, "SSN", 9);
    set(1, "LNAME", 16);
    set(2, "FNAME", 16);
    set(3, "SALARY", 8);
    set(4, "DEPT", 6);
    fields[3].fieldType = 'N';
    CDP cdp{CREATE_DATA_XB, 0, "emp.dbf", 5, fields, 0x03};
    Check(MARLIX(&cdp) == 0, "CreateData");
    // The records go straight into the file; the header gets their count.
    {
      // Writing the file directly spares a million AddRecord calls. The table is created but not
      // yet opened, and the stream closes with this block, before OpenData opens the file.
      std::fstream f("emp.dbf", std::ios::in | std::ios::out | std::ios::binary);
      // One 32-byte file header, five 32-byte field descriptors and one closing byte: 193 bytes
      // before the first record.
      const uint32_t header_length = 32 * 5 + 33;
      f.seekp(header_length);
      f.write(reinterpret_cast<const char *>(records.data()), static_cast<std::streamsize>(records.size()));
      f.put(0x1A);
      // The count is stored low byte first: 1,000,000 is 0x0F4240 and becomes 40 42 0F 00.
      uint8_t count[4] = {static_cast<uint8_t>(kRecords), static_cast<uint8_t>(kRecords >> 8),
                          static_cast<uint8_t>(kRecords >> 16), static_cast<uint8_t>(kRecords >> 24)};
      f.seekp(4);
      f.write(reinterpret_cast<const char *>(count), 4);
    }
    OP op{OPEN_DATA_XB, 0, 0, "emp.dbf", MARLIX_OPEN_READ_WRITE | MARLIX_SHARE_DENY_NONE, 0};
    Check(MARLIX(&op) == 0, "OpenData");
    data = op.handle;
  }
  // Runs after main has returned and closed SQLite. Exit comes before the delete, so the engine
  // ends its work while its files still exist.
  ~Workload() {
    EP ep{EXIT_XB, 0};
    MARLIX(&ep);
    std::filesystem::remove_all(dir);
  }

  // Replaces an index file of this name with a new, empty one linked to the table. The caller owns
  // the returned handle and must close it before asking for the same name again.
  uint32_t OpenIndex(const char *name, const char *expression, uint32_t sort_function) {
    std::filesystem::remove(name);
    CIP cip{CREATE_INDEX_XB, 0, name, expression, static_cast<int32_t>(data), sort_function, 0, 0, nullptr, 2048};
    Check(MARLIX(&cip) == 0, "CreateIndex");
    OP op{OPEN_INDEX_XB, 0, 0, name, MARLIX_OPEN_READ_WRITE | MARLIX_SHARE_DENY_NONE, static_cast<int32_t>(data)};
    Check(MARLIX(&op) == 0, "OpenIndex");
    // The low byte selects the order, so 2 | 0x10000 counts as 2. The table is copied so that the
    // references can still use it once the index is closed.
    if (collate[0] == 0 && (sort_function & 0xFF) == 2) {
      SIP sip{};
      sip.func = STAT_INDEX_XB;
      sip.handle = op.handle;
      Check(MARLIX(&sip) == 0, "StatIndex");
      std::memcpy(collate, sip.collateTable, 256);
    }
    return op.handle;
  }
};

// main calls this before the benchmarks run, so building the million records falls into no
// measurement.
Workload &W() {
  static Workload workload;
  return workload;
}

// The two indexes: what the engine is asked for, and how the references see
// the same key (the name as collate weights, so that byte order is the
// national order).
struct IndexKind {
  const char *label;
  const char *file;
  // Expression, offset and length must describe the same bytes: the engine evaluates the
  // expression, while the references cut offset and length out of the record.
  const char *expression;
  uint32_t sort_function;
  uint32_t offset, length;
  // Besides the collate weights this selects the handling of duplicates: two enumerator bytes
  // behind the key in StoreOneByOne and EngineQuicksort, MDB_DUPSORT in LmdbIndex.
  bool national;
};
const IndexKind kName{"name", "name.ix3", "SUBSTR(LNAME,1,8)", 2 | 0x10000, kNameOffset, 8, true};
const IndexKind kSsn{"ssn", "ssn.ix3", "SSN", 1, kSsnOffset, 9, false};

// A (key, record number) item of the references.
struct Item {
  // Room for the nine SSN bytes or for eight name bytes with a two-byte enumerator. Extract zeroes
  // the rest, so the LMDB sort can compare all twelve.
  uint8_t key[12];
  uint32_t rec_no;
};

// For the name key, an index of national order must have been opened before, since the weights
// come from the table OpenIndex loads.
std::vector<Item> Extract(const IndexKind &kind) {
  Workload &w = W();
  std::vector<Item> items(kRecords);
  for (uint32_t i = 0; i < kRecords; ++i) {
    const uint8_t *r = &w.records[size_t{i} * kRecordLength];
    Item &it = items[i];
    std::memset(it.key, 0, sizeof it.key);
    for (uint32_t k = 0; k < kind.length; ++k)
      it.key[k] = kind.national ? w.collate[r[kind.offset + k]] : r[kind.offset + k];
    it.rec_no = i + 1;
  }
  return items;
}

// ------------------------------------------------------------ engine rebuild
void Rebuild(benchmark::State &state, const IndexKind &kind, uintptr_t buffer) {
  Workload &w = W();
  // The index is opened once and rebuilt in every iteration: the first rebuild starts from an
  // empty index, the later ones replace a full one.
  const uint32_t index = w.OpenIndex(kind.file, kind.expression, kind.sort_function);
  // The setting outlives the benchmark, so it is written on each run; 0 brings back the default
  // after a 16 MB run.
  QSP q{SET_SYSVARS_XB, 0, SYSVAR_REINDEX_BUFFER_SIZE, buffer};
  Check(MARLIX(&q) == 0, "SetSysVars 33");
  double total = 0;
  int runs = 0;
  for (auto _ : state) {
    // Starting the peak at what is live now makes g_peak - g_live afterwards the rebuild's own
    // demand, provided that it frees what it allocates.
    g_peak = g_live;
    ResetPeakRss();
    const uint64_t rss_before = StatusKb("VmRSS:");
    AP ap{REINDEX_XB, 0, index, 0, nullptr, nullptr, nullptr};
    auto t = std::chrono::steady_clock::now();
    Check(MARLIX(&ap) == 0, "Reindex");
    total += Since(t);
    ++runs;
    const uint64_t rss_peak = StatusKb("VmHWM:");
    // Each iteration overwrites the entry, so the last one is reported. The comparison keeps the
    // unsigned subtraction from wrapping when the peak is not above the start.
    g_memory[std::string(kind.label) + (buffer ? " 16MB" : " default")] = {
        g_peak - g_live, rss_peak > rss_before ? (rss_peak - rss_before) * 1024 : 0};
  }
  SIP sip{};
  sip.func = STAT_INDEX_XB;
  sip.handle = index;
  Check(MARLIX(&sip) == 0 && sip.keys == kRecords, "rebuilt key count");
  HP hp{CLOSE_INDEX_XB, 0, index};
  Check(MARLIX(&hp) == 0, "CloseIndex");
  g_seconds[std::string("engine ") + kind.label + (buffer ? " 16MB" : " default")] = total / runs;
}

void BM_ReindexNameDefault(benchmark::State &s) { Rebuild(s, kName, 0); }
void BM_ReindexName16MB(benchmark::State &s) { Rebuild(s, kName, kBigBuffer); }
void BM_ReindexSsnDefault(benchmark::State &s) { Rebuild(s, kSsn, 0); }
void BM_ReindexSsn16MB(benchmark::State &s) { Rebuild(s, kSsn, kBigBuffer); }

// ------------------------------------------------------------ SQLite
sqlite3 *g_db = nullptr;

void Exec(const char *sql) {
  char *error = nullptr;
  if (sqlite3_exec(g_db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    std::fprintf(stderr, "sqlite: %s: %s\n", sql, error ? error : "?");
    std::exit(1);
  }
}

void OpenSqlite() {
  if (g_db != nullptr) return;
  Workload &w = W();
  std::filesystem::remove("emp.sqlite");
  Check(sqlite3_open("emp.sqlite", &g_db) == SQLITE_OK, "sqlite open");
  Exec("PRAGMA journal_mode=OFF");
  Exec("PRAGMA synchronous=OFF");
  Exec("CREATE TABLE emp(ssn TEXT, name8 TEXT, lname TEXT, fname TEXT, salary TEXT, dept TEXT)");
  Exec("BEGIN");
  sqlite3_stmt *st = nullptr;
  Check(sqlite3_prepare_v2(g_db, "INSERT INTO emp(rowid, ssn, name8, lname, fname, salary, dept) VALUES(?,?,?,?,?,?,?)",
                           -1, &st, nullptr) == SQLITE_OK,
        "sqlite prepare");
  for (uint32_t i = 0; i < kRecords; ++i) {
    const char *r = reinterpret_cast<const char *>(&w.records[size_t{i} * kRecordLength]);
    sqlite3_bind_int64(st, 1, i + 1);
    // SQLITE_STATIC lets SQLite use the bytes in place without a copy, which works because the
    // records do not change while the statement runs.
    sqlite3_bind_text(st, 2, r + 1, 9, SQLITE_STATIC);
    sqlite3_bind_text(st, 3, r + 10, 8, SQLITE_STATIC);
    sqlite3_bind_text(st, 4, r + 10, 16, SQLITE_STATIC);
    sqlite3_bind_text(st, 5, r + 26, 16, SQLITE_STATIC);
    sqlite3_bind_text(st, 6, r + 42, 8, SQLITE_STATIC);
    sqlite3_bind_text(st, 7, r + 50, 6, SQLITE_STATIC);
    Check(sqlite3_step(st) == SQLITE_DONE, "sqlite insert");
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  Exec("COMMIT");
}

void SqliteIndex(benchmark::State &state, const IndexKind &kind) {
  OpenSqlite();
  // NOCASE, which folds the case of ASCII letters, takes the place of the national order here.
  const std::string create =
      kind.national ? "CREATE INDEX i ON emp(name8 COLLATE NOCASE)" : "CREATE INDEX i ON emp(ssn)";
  double total = 0;
  int runs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Exec("DROP INDEX IF EXISTS i");
    state.ResumeTiming();
    auto t = std::chrono::steady_clock::now();
    Exec(create.c_str());
    total += Since(t);
    ++runs;
  }
  g_seconds[std::string("sqlite ") + kind.label] = total / runs;
}
void BM_SqliteCreateIndexName(benchmark::State &s) { SqliteIndex(s, kName); }
void BM_SqliteCreateIndexSsn(benchmark::State &s) { SqliteIndex(s, kSsn); }

// ------------------------------------------------------------ LMDB
void LmdbIndex(benchmark::State &state, const IndexKind &kind) {
  W();
  const std::string path = "lmdb_" + std::string(kind.label);
  double total = 0;
  int runs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Appending needs keys above those already present, so each iteration starts with an empty
    // environment.
    std::filesystem::remove_all(path);
    std::filesystem::create_directory(path);
    MDB_env *env = nullptr;
    Check(mdb_env_create(&env) == 0, "mdb_env_create");
    // The map size is the upper limit of the database; a put that needs more than 1 GiB fails,
    // which matters if kRecords grows.
    mdb_env_set_mapsize(env, size_t{1} << 30);
    Check(mdb_env_open(env, path.c_str(), MDB_NOSYNC | MDB_WRITEMAP, 0644) == 0, "mdb_env_open");
    state.ResumeTiming();
    auto t = std::chrono::steady_clock::now();
    // Extract, sort, append.
    std::vector<Item> items = Extract(kind);
    // The record number breaks ties, because appending duplicates needs rising values under equal
    // keys.
    std::sort(items.begin(), items.end(), [](const Item &a, const Item &b) {
      int c = std::memcmp(a.key, b.key, sizeof a.key);
      return c != 0 ? c < 0 : a.rec_no < b.rec_no;
    });
    MDB_txn *txn = nullptr;
    MDB_dbi dbi;
    Check(mdb_txn_begin(env, nullptr, 0, &txn) == 0, "mdb_txn_begin");
    // MDB_INTEGERDUP compares the values as native integers, the order the sort has produced.
    // Compared as plain bytes on a little-endian machine, 256 (00 01 00 00) would come before 1
    // (01 00 00 00) and the append would fail.
    Check(mdb_dbi_open(txn, nullptr, kind.national ? (MDB_DUPSORT | MDB_DUPFIXED | MDB_INTEGERDUP) : 0, &dbi) == 0,
          "mdb_dbi_open");
    MDB_cursor *cursor = nullptr;
    Check(mdb_cursor_open(txn, dbi, &cursor) == 0, "mdb_cursor_open");
    for (Item &it : items) {
      MDB_val key{kind.length, it.key};
      MDB_val value{sizeof it.rec_no, &it.rec_no};
      // Appending puts the item at the end without a search and returns an error when it is out of
      // order, so this check also confirms the sort.
      Check(mdb_cursor_put(cursor, &key, &value, kind.national ? MDB_APPENDDUP : MDB_APPEND) == 0, "mdb append");
    }
    mdb_cursor_close(cursor);
    Check(mdb_txn_commit(txn) == 0, "mdb_txn_commit");
    total += Since(t);
    ++runs;
    state.PauseTiming();
    mdb_env_close(env);
    state.ResumeTiming();
  }
  std::filesystem::remove_all(path);
  g_seconds[std::string("lmdb ") + kind.label] = total / runs;
}
void BM_LmdbSortAppendName(benchmark::State &s) { LmdbIndex(s, kName); }
void BM_LmdbSortAppendSsn(benchmark::State &s) { LmdbIndex(s, kSsn); }

// ------------------------------------------------------------ StoreKey one by one
void StoreOneByOne(benchmark::State &state, const IndexKind &kind) {
  Workload &w = W();
  double total = 0;
  int runs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Each iteration fills a new, empty index and closes it at the end of the body; preparing the
    // keys is kept out of the timing.
    const uint32_t index = w.OpenIndex(kind.file, kind.expression, kind.sort_function);
    // The keys as the engine builds them; equal names get rising
    // enumerators in record order.
    const uint32_t key_length = kind.length + (kind.national ? 2 : 0);
    std::vector<uint8_t> keys(size_t{kRecords} * key_length);
    // Counts the equal names met so far, under their eight weights packed into one number. Sixteen
    // bits are enough for 65,536 equal names.
    std::unordered_map<uint64_t, uint16_t> next;
    for (uint32_t i = 0; i < kRecords; ++i) {
      uint8_t *k = &keys[size_t{i} * key_length];
      const uint8_t *r = &w.records[size_t{i} * kRecordLength];
      std::memcpy(k, r + kind.offset, kind.length);
      if (kind.national) {
        uint64_t v = 0;
        // Names with the same weights get the same number even where their bytes differ. The bound
        // of 8 is the length of the name key.
        for (uint32_t b = 0; b < 8; ++b) v = v << 8 | w.collate[k[b]];
        const uint16_t e = next[v]++;
        // The high byte goes first, so that comparing bytes gives numeric order: enumerator 258 is
        // stored as 01 02.
        k[8] = static_cast<uint8_t>(e >> 8);
        k[9] = static_cast<uint8_t>(e);
      }
    }
    state.ResumeTiming();
    auto t = std::chrono::steady_clock::now();
    for (uint32_t i = 0; i < kRecords; ++i) {
      AP ap{STORE_KEY_XB, 0, index, static_cast<int32_t>(i + 1), nullptr, &keys[size_t{i} * key_length], nullptr};
      Check(MARLIX(&ap) == 0, "StoreKey");
    }
    HP flush{FLUSH_INDEX_HEADER_XB, 0, index};
    Check(MARLIX(&flush) == 0, "FlushIndexHeader");
    total += Since(t);
    ++runs;
    state.PauseTiming();
    HP hp{CLOSE_INDEX_XB, 0, index};
    Check(MARLIX(&hp) == 0, "CloseIndex");
    state.ResumeTiming();
  }
  g_seconds[std::string("storekey ") + kind.label] = total / runs;
}
void BM_StoreKeyOneByOneName(benchmark::State &s) { StoreOneByOne(s, kName); }
void BM_StoreKeyOneByOneSsn(benchmark::State &s) { StoreOneByOne(s, kSsn); }

// ------------------------------------------------------------ the bound
// std::sort of (key, record number) items, comparing with the same functions
// the engine's rebuild uses for the built-in orders (eight bytes at a time;
// collate weights from the first differing byte).  Beside it, for where the
// time goes, the engine's own in-memory quicksort on the same items.
std::vector<Item> RawItems(const IndexKind &kind) {
  // Extract has turned a name into weights, but CompareWeights applies the table itself, so the
  // raw record bytes are put back below. SSN keys are raw already.
  std::vector<Item> items = Extract(kind);
  if (kind.national) {
    for (uint32_t i = 0; i < kRecords; ++i) {
      const uint8_t *r = &W().records[size_t{i} * kRecordLength];
      std::memcpy(items[i].key, r + kind.offset, kind.length);
    }
  }
  return items;
}

void SortBound(benchmark::State &state, const IndexKind &kind) {
  const std::vector<Item> source = RawItems(kind);
  const uint32_t length = kind.length;
  const uint8_t *collate = W().collate;
  double total = 0;
  int runs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Every iteration sorts a new copy; otherwise the second one would be given input that is
    // already in order.
    std::vector<Item> items = source;
    state.ResumeTiming();
    auto t = std::chrono::steady_clock::now();
    if (kind.national) {
      std::sort(items.begin(), items.end(), [collate, length](const Item &a, const Item &b) {
        return marlix::rebuild::CompareWeights(a.key, b.key, length, collate) < 0;
      });
    } else {
      std::sort(items.begin(), items.end(), [length](const Item &a, const Item &b) {
        return marlix::rebuild::CompareBytes(a.key, b.key, length) < 0;
      });
    }
    total += Since(t);
    ++runs;
    benchmark::DoNotOptimize(items.data());
  }
  g_seconds[std::string("sort ") + kind.label] = total / runs;
}
void BM_StdSortBoundName(benchmark::State &s) { SortBound(s, kName); }
void BM_StdSortBoundSsn(benchmark::State &s) { SortBound(s, kSsn); }

intptr_t MARLIX_CALLBACK MemoryCompare(const void *a, const void *b, uint32_t n, uint32_t) {
  return std::memcmp(a, b, n);
}

void EngineQuicksort(benchmark::State &state, const IndexKind &kind) {
  const std::vector<Item> source = RawItems(kind);
  const uint32_t key_length = kind.length + (kind.national ? 2 : 0);
  const uint32_t item_size = key_length + 4;
  marlix::rebuild::KeyOrder order;
  order.Init(&MemoryCompare, kind.national ? 2 : 1, key_length, kind.national, W().collate, 0, true);
  double total = 0;
  int runs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // The items fill slots 1 to kRecords. Slot 0 holds no item, yet SortItems is given its address
    // as the base.
    std::vector<uint8_t> slots(size_t{kRecords + 1} * item_size);
    for (uint32_t i = 0; i < kRecords; ++i) {
      uint8_t *slot = &slots[size_t{i + 1} * item_size];
      // For names this copies ten bytes: the eight raw ones and the two zeros Extract left where
      // an enumerator would stand.
      std::memcpy(slot, source[i].key, key_length);
      std::memcpy(slot + key_length, &source[i].rec_no, 4);
    }
    state.ResumeTiming();
    auto t = std::chrono::steady_clock::now();
    marlix::rebuild::SortItems(order, slots.data(), item_size, kRecords);
    total += Since(t);
    ++runs;
    benchmark::DoNotOptimize(slots.data());
  }
  g_seconds[std::string("quicksort ") + kind.label] = total / runs;
}
void BM_EngineQuicksortName(benchmark::State &s) { EngineQuicksort(s, kName); }
void BM_EngineQuicksortSsn(benchmark::State &s) { EngineQuicksort(s, kSsn); }

// A fixed iteration count makes the framework call each function without trial runs, so the stored
// mean covers exactly these passes. The name rebuilds are registered first and load the collate
// table that later name benchmarks use.
BENCHMARK(BM_ReindexNameDefault)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReindexName16MB)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReindexSsnDefault)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReindexSsn16MB)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SqliteCreateIndexName)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SqliteCreateIndexSsn)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LmdbSortAppendName)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LmdbSortAppendSsn)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_StoreKeyOneByOneName)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_StoreKeyOneByOneSsn)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_StdSortBoundName)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_StdSortBoundSsn)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_EngineQuicksortName)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_EngineQuicksortSsn)->Unit(benchmark::kMillisecond)->Iterations(3);

void Report() {
  // A benchmark left out by a filter yields 0, and the tests below then skip the ratios that would
  // divide by it.
  auto get = [](const std::string &k) {
    auto it = g_seconds.find(k);
    return it == g_seconds.end() ? 0.0 : it->second;
  };
  std::printf("\nReindex of %u records of %u bytes (seconds, ratios engine / reference):\n", kRecords, kRecordLength);
  for (const char *label : {"name", "ssn"}) {
    const std::string l = label;
    const double d = get("engine " + l + " default"), b = get("engine " + l + " 16MB");
    const double sq = get("sqlite " + l), lm = get("lmdb " + l), sk = get("storekey " + l), so = get("sort " + l);
    const double qs = get("quicksort " + l);
    std::printf(
        "  %-4s engine default %.3f  engine 16MB %.3f  sqlite %.3f  lmdb %.3f  storekey %.3f  std::sort %.3f"
        "  (engine quicksort alone %.3f)\n",
        label, d, b, sq, lm, sk, so, qs);
    if (sq > 0) std::printf("       default / sqlite  %.2f   (goal below 1)\n", d / sq);
    if (lm > 0) std::printf("       16MB / lmdb       %.2f   (goal below 1)\n", b / lm);
    if (so > 0) std::printf("       16MB / std::sort  %.2f   (goal within 1.5)\n", b / so);
    if (sk > 0) std::printf("       16MB / storekey   %.2f\n", b / sk);
    if (so > 0 && qs > 0) std::printf("       quicksort alone / std::sort  %.2f\n", qs / so);
  }
  std::printf("Peak memory of a rebuild (engine allocations; growth of the peak resident set):\n");
  for (const auto &[k, v] : g_memory) {
    std::printf("  %-14s %8.1f KB allocated  %8.1f KB resident\n", k.c_str(), v.first / 1024.0, v.second / 1024.0);
  }
}

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  W();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  Report();
  if (g_db != nullptr) sqlite3_close(g_db);
  return 0;
}

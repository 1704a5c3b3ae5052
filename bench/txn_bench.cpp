// Insert and Update, one call per record, against SQLite and LMDB doing the
// same work, side by side in one run.
//
// The data: N records of the 56-byte employee layout (tag, SSN C9, LNAME
// C16, FNAME C16, SALARY N8, DEPT C6) with random unique SSNs, and two
// indexes: the SSN (unique) and the 8-byte name key
// SUBSTR(LNAME,1,4)+SUBSTR(SSN,6,4), which repeats (duplicates allowed).
//   - engine: Insert with a two-pack list per record (recNo 0, then
//     0x80000000), then Update of every record with a two-pack list (both
//     indexes) whose image has a new SSN;
//   - SQLite: the same rows in a table with an index on ssn and one on the
//     name-key expression, inserted by one prepared statement per row inside
//     one transaction with the journal off; then one UPDATE per row;
//   - LMDB: one environment with a record table and the two key tables,
//     every record and both keys put in one write transaction; the update
//     deletes the old SSN key, puts the new one and rewrites the record.
// N is 1,000,000 unless MARLIX_BENCH_RECORDS says otherwise.  Each side runs
// once per repetition (MARLIX_BENCH_REPEAT, default 1); the best time of each
// is kept and the ratios engine / other are printed at the end, with the
// number of system calls the engine made per record.
#include <benchmark/benchmark.h>
#include <lmdb.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "bench/bench_support.h"
#include "engine/platform/services.h"
#include "marlix.h"

namespace {

constexpr uint32_t kRecordLength = 56;

uint32_t RecordCount() {
  const char *text = std::getenv("MARLIX_BENCH_RECORDS");
  return text != nullptr ? static_cast<uint32_t>(std::strtoul(text, nullptr, 10)) : 1000000u;
}

using bench::Keep;
using bench::Seconds;

// The rows, made once: records[i] is the 56-byte image, new_records[i] the
// same record with its new SSN.
struct Rows {
  std::vector<std::string> records;
  std::vector<std::string> new_records;

  explicit Rows(uint32_t n) {
    std::mt19937_64 random(20260101);
    std::unordered_set<uint64_t> used;
    used.reserve(n * 2);
    static const char *const kNames[] = {"ADAMS", "BAKER", "CLARK", "DAVIS", "EVANS", "FOSTER", "GRANT", "HILL"};
    records.reserve(n);
    new_records.reserve(n);
    for (uint32_t i = 0; i < n; ++i) {
      uint64_t ssn = 0;
      do ssn = random() % 100000000u;
      while (!used.insert(ssn).second);  // below 100000000
      char image[kRecordLength + 1];
      std::snprintf(image, sizeof image, " %09llu%-16s%-16s%8u%-6s", static_cast<unsigned long long>(ssn),
                    kNames[random() % 8], "ANN", 1000 + i % 5000, "SALES");
      records.emplace_back(image, kRecordLength);
      // The new SSN: 200000000 higher (first digit raised by 2), still unique.
      std::string changed = records.back();
      changed[1] = static_cast<char>(changed[1] + 2);
      new_records.push_back(changed);
    }
  }
};

const Rows &TheRows() {
  static const Rows rows(RecordCount());
  return rows;
}

std::string Scratch() { return bench::MakeScratchDir("marlix-txn-bench"); }

// ---------------------------------------------------------------- engine

// Counts the engine's file system calls (read, write, seek) through
// replacement services that forward to the built-ins.
struct CallCounter {
  static inline uint64_t reads = 0, writes = 0, seeks = 0;
  static inline MarlixReadFileFn read = nullptr;
  static inline MarlixWriteFileFn write = nullptr;
  static inline MarlixSeekFileFn seek = nullptr;
  static int32_t Read(uint32_t h, uint32_t *c, void *b) { return ++reads, read(h, c, b); }
  static int32_t Write(uint32_t h, uint32_t *c, const void *b) { return ++writes, write(h, c, b); }
  static int32_t Seek(uint32_t h, uint32_t m, int32_t *o) { return ++seeks, seek(h, m, o); }
  static void Reset() { reads = writes = seeks = 0; }
  static void Print(const char *what, uint32_t n) {
    std::printf("  %s: %.2f reads, %.2f writes, %.2f seeks per record\n", what, static_cast<double>(reads) / n,
                static_cast<double>(writes) / n, static_cast<double>(seeks) / n);
  }
};

void SetVector(uint32_t slot, uintptr_t value) {
  QSP q{SET_VECTORS_XB, 0, slot, value};
  if (MARLIX(&q) != 0) std::abort();
}
// The routine behind a slot: the installed one, else the built-in.
uintptr_t ServiceOf(uint32_t slot) {
  QSP q{QUERY_VECTORS_XB, 0, slot, 0};
  if (MARLIX(&q) != 0) std::abort();
  return q.itemValue != 0 ? q.itemValue : marlix::svc::BuiltinService(slot);
}

struct EngineFiles {
  uint32_t data = 0, ssn = 0, name = 0;
};

EngineFiles OpenEngine(const std::string &dir, uint32_t node_size) {
  EngineFiles f;
  FD fields[5] = {};
  const struct {
    const char *name;
    char type;
    uint8_t length;
  } kFields[] = {{"SSN", 'C', 9}, {"LNAME", 'C', 16}, {"FNAME", 'C', 16}, {"SALARY", 'N', 8}, {"DEPT", 'C', 6}};
  for (int i = 0; i < 5; ++i) {
    std::strncpy(fields[i].fieldName, kFields[i].name, 10);
    fields[i].fieldType = kFields[i].type;
    fields[i].fieldLen = kFields[i].length;
  }
  const std::string data = dir + "/emp.dbf", ssn = dir + "/ssn.ix3", name = dir + "/name.ix3";
  CDP cdp{CREATE_DATA_XB, 0, data.c_str(), 5, fields, 0x03};
  if (MARLIX(&cdp) != 0) std::abort();
  OP op{OPEN_DATA_XB, 0, 0, data.c_str(), MARLIX_OPEN_READ_WRITE | MARLIX_SHARE_DENY_NONE, 0};
  if (MARLIX(&op) != 0) std::abort();
  f.data = op.handle;
  const std::pair<const std::string *, const char *> indexes[] = {{&ssn, "SSN"},
                                                                  {&name, "SUBSTR(LNAME,1,4)+SUBSTR(SSN,6,4)"}};
  uint32_t *handles[] = {&f.ssn, &f.name};
  for (int i = 0; i < 2; ++i) {
    // Byte order; the name index allows duplicate keys (its 8 bytes plus
    // the 2-byte enumerator).
    const uint32_t sort_function = i == 0 ? 1u : 0x10001u;
    CIP cip{CREATE_INDEX_XB,
            0,
            indexes[i].first->c_str(),
            indexes[i].second,
            static_cast<int32_t>(f.data),
            sort_function,
            0,
            0,
            nullptr,
            node_size};
    if (MARLIX(&cip) != 0) std::abort();
    OP oi{OPEN_INDEX_XB,
          0,
          0,
          indexes[i].first->c_str(),
          MARLIX_OPEN_READ_WRITE | MARLIX_SHARE_DENY_NONE,
          static_cast<int32_t>(f.data)};
    if (MARLIX(&oi) != 0) std::abort();
    *handles[i] = oi.handle;
  }
  return f;
}

void CloseEngine(const EngineFiles &f) {
  HP hp{CLOSE_INDEX_XB, 0, f.ssn};
  (void)MARLIX(&hp);
  hp = HP{CLOSE_INDEX_XB, 0, f.name};
  (void)MARLIX(&hp);
  hp = HP{CLOSE_DATA_XB, 0, f.data};
  (void)MARLIX(&hp);
}

// With `count_calls` the file services are replaced by counters (which
// also turns off the positioned transfers and mapped file access, so such a run
// is not timed); without it the run is timed with the built-in services.
void EngineRun(const Rows &rows, uint32_t node_size, const std::string &label, bool count_calls) {
  const std::string dir = Scratch();
  IP ip{};
  ip.func = INIT_XB;
  ip.JFTsize = 64;
  if (MARLIX(&ip) != 0) std::abort();
  CallCounter::read = reinterpret_cast<MarlixReadFileFn>(ServiceOf(VECTOR_READ_FILE));
  CallCounter::write = reinterpret_cast<MarlixWriteFileFn>(ServiceOf(VECTOR_WRITE_FILE));
  CallCounter::seek = reinterpret_cast<MarlixSeekFileFn>(ServiceOf(VECTOR_SEEK_FILE));
  EngineFiles f = OpenEngine(dir, node_size);
  if (count_calls) {
    SetVector(VECTOR_READ_FILE, reinterpret_cast<uintptr_t>(&CallCounter::Read));
    SetVector(VECTOR_WRITE_FILE, reinterpret_cast<uintptr_t>(&CallCounter::Write));
    SetVector(VECTOR_SEEK_FILE, reinterpret_cast<uintptr_t>(&CallCounter::Seek));
  }

  const uint32_t n = static_cast<uint32_t>(rows.records.size());
  uint8_t keys[2][72];
  AP packs[2] = {};
  packs[0] = AP{INSERT_XB, 0, f.ssn, 0, nullptr, keys[0], &packs[1]};
  packs[1] = AP{INSERT_XB, 0, f.name, 0, nullptr, keys[1], nullptr};
  CallCounter::Reset();
  auto start = std::chrono::steady_clock::now();
  for (uint32_t i = 0; i < n; ++i) {
    void *image = const_cast<char *>(rows.records[i].data());
    packs[0].recNo = 0;
    packs[0].recData = image;
    packs[1].recNo = INT32_MIN;
    packs[1].recData = image;
    if (MARLIX(&packs[0]) != 0) {
      std::fprintf(stderr, "engine insert %u failed: %d %d\n", i, packs[0].stat, packs[1].stat);
      std::abort();
    }
  }
  HP flush{FLUSH_DATA_HEADER_XB, 0, f.data};
  (void)MARLIX(&flush);
  if (count_calls) {
    std::printf("engine%s service calls (counted with replacement services)\n", label.c_str());
    CallCounter::Print("insert", n);
  } else {
    Keep("engine insert" + label, Seconds(start));
  }

  packs[0].func = packs[1].func = UPDATE_XB;
  CallCounter::Reset();
  start = std::chrono::steady_clock::now();
  for (uint32_t i = 0; i < n; ++i) {
    void *image = const_cast<char *>(rows.new_records[i].data());
    packs[0].recNo = packs[1].recNo = static_cast<int32_t>(i + 1);
    packs[0].recData = packs[1].recData = image;
    const int32_t result = MARLIX(&packs[0]);
    if (result != 0) {
      std::fprintf(stderr, "engine update %u failed: %d (%d %d)\n", i, result, packs[0].stat, packs[1].stat);
      std::abort();
    }
  }
  (void)MARLIX(&flush);
  if (count_calls) {
    CallCounter::Print("update", n);
  } else {
    Keep("engine update" + label, Seconds(start));
  }

  SetVector(VECTOR_READ_FILE, 0);
  SetVector(VECTOR_WRITE_FILE, 0);
  SetVector(VECTOR_SEEK_FILE, 0);
  CloseEngine(f);
  EP ep{EXIT_XB, 0};
  (void)MARLIX(&ep);
  std::filesystem::remove_all(dir);
}

void BM_Engine(benchmark::State &state, uint32_t node_size) {
  const Rows &rows = TheRows();
  char label[16];
  std::snprintf(label, sizeof label, "/%u", node_size);
  for (auto _ : state) EngineRun(rows, node_size, label, false);
  EngineRun(rows, node_size, label, true);
}

// ---------------------------------------------------------------- SQLite

void Exec(sqlite3 *db, const char *sql) {
  char *error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    std::fprintf(stderr, "sqlite: %s: %s\n", sql, error);
    std::abort();
  }
}

void SqliteRun(const Rows &rows) {
  const std::string dir = Scratch();
  sqlite3 *db = nullptr;
  if (sqlite3_open((dir + "/emp.db").c_str(), &db) != SQLITE_OK) std::abort();
  Exec(db, "PRAGMA journal_mode=OFF");
  Exec(db, "PRAGMA synchronous=OFF");
  Exec(db, "CREATE TABLE emp(tag TEXT, ssn TEXT, lname TEXT, fname TEXT, salary TEXT, dept TEXT)");
  Exec(db, "CREATE UNIQUE INDEX emp_ssn ON emp(ssn)");
  Exec(db, "CREATE INDEX emp_name ON emp(substr(lname,1,4)||substr(ssn,6,4))");
  sqlite3_stmt *insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO emp(rowid,tag,ssn,lname,fname,salary,dept) VALUES(?,?,?,?,?,?,?)", -1, &insert,
                     nullptr);
  const uint32_t n = static_cast<uint32_t>(rows.records.size());
  auto start = std::chrono::steady_clock::now();
  Exec(db, "BEGIN");
  static const int kOffsets[] = {0, 1, 10, 26, 42, 50, 56};
  for (uint32_t i = 0; i < n; ++i) {
    const char *r = rows.records[i].data();
    sqlite3_bind_int64(insert, 1, i + 1);
    for (int c = 0; c < 6; ++c) {
      sqlite3_bind_text(insert, c + 2, r + kOffsets[c], kOffsets[c + 1] - kOffsets[c], SQLITE_STATIC);
    }
    if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
    sqlite3_reset(insert);
  }
  Exec(db, "COMMIT");
  Keep("sqlite insert", Seconds(start));
  sqlite3_finalize(insert);

  sqlite3_stmt *update = nullptr;
  sqlite3_prepare_v2(db, "UPDATE emp SET ssn=? WHERE rowid=?", -1, &update, nullptr);
  start = std::chrono::steady_clock::now();
  Exec(db, "BEGIN");
  for (uint32_t i = 0; i < n; ++i) {
    sqlite3_bind_text(update, 1, rows.new_records[i].data() + 1, 9, SQLITE_STATIC);
    sqlite3_bind_int64(update, 2, i + 1);
    if (sqlite3_step(update) != SQLITE_DONE) std::abort();
    sqlite3_reset(update);
  }
  Exec(db, "COMMIT");
  Keep("sqlite update", Seconds(start));
  sqlite3_finalize(update);
  sqlite3_close(db);
  std::filesystem::remove_all(dir);
}

void BM_Sqlite(benchmark::State &state) {
  const Rows &rows = TheRows();
  for (auto _ : state) SqliteRun(rows);
}

// ---------------------------------------------------------------- LMDB

void Check(int rc, const char *what) {
  if (rc != MDB_SUCCESS) {
    std::fprintf(stderr, "lmdb %s: %s\n", what, mdb_strerror(rc));
    std::abort();
  }
}

void LmdbRun(const Rows &rows) {
  const std::string dir = Scratch();
  MDB_env *env = nullptr;
  Check(mdb_env_create(&env), "create");
  Check(mdb_env_set_maxdbs(env, 4), "maxdbs");
  Check(mdb_env_set_mapsize(env, size_t{4} << 30), "mapsize");
  Check(mdb_env_open(env, dir.c_str(), 0, 0644), "open");
  MDB_txn *txn = nullptr;
  MDB_dbi records, ssn, name;
  const uint32_t n = static_cast<uint32_t>(rows.records.size());

  auto start = std::chrono::steady_clock::now();
  Check(mdb_txn_begin(env, nullptr, 0, &txn), "begin");
  Check(mdb_dbi_open(txn, "records", MDB_CREATE | MDB_INTEGERKEY, &records), "dbi");
  Check(mdb_dbi_open(txn, "ssn", MDB_CREATE, &ssn), "dbi");
  Check(mdb_dbi_open(txn, "name", MDB_CREATE | MDB_DUPSORT, &name), "dbi");
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t rec_no = i + 1;
    const char *r = rows.records[i].data();
    MDB_val key{sizeof rec_no, &rec_no}, value{kRecordLength, const_cast<char *>(r)};
    Check(mdb_put(txn, records, &key, &value, MDB_APPEND), "put record");
    MDB_val ssn_key{9, const_cast<char *>(r + 1)}, ref{sizeof rec_no, &rec_no};
    Check(mdb_put(txn, ssn, &ssn_key, &ref, MDB_NOOVERWRITE), "put ssn");
    char name_key[8];
    std::memcpy(name_key, r + 10, 4);
    std::memcpy(name_key + 4, r + 6, 4);
    MDB_val name_val{8, name_key};
    Check(mdb_put(txn, name, &name_val, &ref, 0), "put name");
  }
  Check(mdb_txn_commit(txn), "commit");
  Keep("lmdb insert", Seconds(start));

  start = std::chrono::steady_clock::now();
  Check(mdb_txn_begin(env, nullptr, 0, &txn), "begin");
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t rec_no = i + 1;
    MDB_val key{sizeof rec_no, &rec_no}, old_value;
    Check(mdb_get(txn, records, &key, &old_value), "get record");
    MDB_val old_ssn{9, static_cast<char *>(old_value.mv_data) + 1};
    Check(mdb_del(txn, ssn, &old_ssn, nullptr), "del ssn");
    const char *r = rows.new_records[i].data();
    MDB_val new_ssn{9, const_cast<char *>(r + 1)}, ref{sizeof rec_no, &rec_no};
    Check(mdb_put(txn, ssn, &new_ssn, &ref, MDB_NOOVERWRITE), "put ssn");
    MDB_val value{kRecordLength, const_cast<char *>(r)};
    Check(mdb_put(txn, records, &key, &value, 0), "put record");
  }
  Check(mdb_txn_commit(txn), "commit");
  Keep("lmdb update", Seconds(start));
  mdb_env_close(env);
  std::filesystem::remove_all(dir);
}

void BM_Lmdb(benchmark::State &state) {
  const Rows &rows = TheRows();
  for (auto _ : state) LmdbRun(rows);
}

int Repeat() {
  const char *text = std::getenv("MARLIX_BENCH_REPEAT");
  return text != nullptr ? std::max(1, std::atoi(text)) : 1;
}

}  // namespace

int main(int argc, char **argv) {
  const int repeat = Repeat();
  for (uint32_t node_size : {512u, 2048u}) {
    benchmark::RegisterBenchmark(("engine/nodes_" + std::to_string(node_size)).c_str(), BM_Engine, node_size)
        ->Iterations(1)
        ->Repetitions(repeat)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("sqlite", BM_Sqlite)->Iterations(1)->Repetitions(repeat)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("lmdb", BM_Lmdb)->Iterations(1)->Repetitions(repeat)->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  const uint32_t n = RecordCount();
  std::printf("\n%u records, best of %d (seconds, microseconds per record):\n", n, repeat);
  for (const auto &[name, seconds] : bench::BestTimes()) {
    std::printf("  %-22s %8.3f s  %6.2f us\n", name.c_str(), seconds, seconds * 1e6 / n);
  }
  for (const char *op : {"insert", "update"}) {
    for (const char *nodes : {"/512", "/2048"}) {
      const std::string engine = std::string("engine ") + op + nodes;
      if (!bench::BestTimes().count(engine)) continue;
      for (const char *other : {"sqlite", "lmdb"}) {
        const std::string them = std::string(other) + " " + op;
        if (!bench::BestTimes().count(them)) continue;
        std::printf("  %-22s / %-14s = %.2f\n", engine.c_str(), them.c_str(),
                    bench::BestTimes()[engine] / bench::BestTimes()[them]);
      }
    }
  }
  return 0;
}

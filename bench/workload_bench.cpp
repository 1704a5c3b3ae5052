// The whole workload side by side: the engine through the entry point,
// SQLite's C API and LMDB's C API in one process, on the same records, keys
// and checksums, printing one table with the ratio engine / LMDB.
//
// The data: N records of the 56-byte employee layout (tag, SSN C9, LNAME
// C16, FNAME C16, SALARY N8, DEPT C6), unique SSNs in random order, and two
// keys: SSN (unique) and KEY8 = SUBSTR(LNAME,1,4)+SUBSTR(SSN,6,4) (byte
// order, duplicates allowed); 2048-byte nodes.
//
// The operations, in this order on each side:
//   load     N records into a data file without indexes (AddRecord; SQLite:
//            one INSERT per row in one transaction; LMDB: one put per row
//            with MDB_APPEND in one write transaction);
//   reindex  build KEY8, then SSN over the loaded records (Reindex; CREATE
//            INDEX; LMDB: read every record, sort the keys, append them);
//   scan     every record in KEY8 order with its record (GetFirst/GetNext;
//            SELECT ... ORDER BY the KEY8 expression through its index;
//            LMDB: a cursor over KEY8 and a get of each record);
//   lookups  100,000 random SSNs, each with its record (GetEqual; SELECT
//            ... WHERE ssn = ?; LMDB: two gets);
//   insert   N records into new files with both indexes, one Insert of a
//            two-pack list per record (SQLite: one INSERT per row, both
//            indexes present; LMDB: the record and both keys per row);
//   update   every record's SSN (Update of a two-pack list; UPDATE ... SET
//            ssn; LMDB: delete the old key, put the new one and the record);
//   durable  2,000 inserts as above, each on disk when it returns: system
//            variable 37 set (every pack's headers written and committed);
//            SQLite with a write-ahead log, synchronous FULL, one transaction
//            per row; LMDB one synchronised write transaction per row.
// SQLite runs with the journal and synchronous writes off; LMDB with its
// defaults, one transaction per operation; the engine without commits
// (system variable 37 at 0).  Scan and look-ups compute a checksum of the
// records they see (sum of a 64-bit hash of each 56-byte image); the three
// sides must agree or the run stops.
//
// Each repetition runs engine, SQLite and LMDB one after the other
// (interleaved); the table shows the median of each figure.
//   MARLIX_BENCH_RECORDS  N (default 1,000,000)
//   MARLIX_BENCH_REPEAT   repetitions (default 3)
//   MARLIX_BENCH_BIG=1    (or --big) adds one run at 10,000,000 records of
//                         insert, look-ups and Reindex, the engine's
//                         Reindex with the default and with a 16 MB work
//                         buffer, to show how the costs grow.
#include <fcntl.h>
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
#include <vector>

#include "bench/bench_support.h"
#include "marlix.h"

namespace {

constexpr uint32_t kRecordLength = 56;
constexpr uint32_t kSsnOffset = 1;
constexpr uint32_t kLnameOffset = 10;
constexpr uint32_t kLookups = 100000;
constexpr uint32_t kNodeSize = 2048;
constexpr uint32_t kBigRecords = 10000000;
constexpr uint32_t kBigBuffer = 16u << 20;
constexpr uint32_t kDurableRows = 2000;

[[noreturn]] void Fail(const char *what, long detail = 0) {
  std::fprintf(stderr, "workload_bench: %s failed (%ld)\n", what, detail);
  std::exit(1);
}

uint32_t EnvNumber(const char *name, uint32_t fallback) {
  const char *text = std::getenv(name);
  return text != nullptr && *text != '\0' ? static_cast<uint32_t>(std::strtoul(text, nullptr, 10)) : fallback;
}

uint64_t Hash(const char *bytes) {
  uint64_t h = 1469598103934665603ull;
  for (uint32_t i = 0; i < kRecordLength; ++i) h = (h ^ static_cast<uint8_t>(bytes[i])) * 1099511628211ull;
  return h;
}

// ---------------------------------------------------------------- the data

// records: N images; updated: the same with a new unique SSN; lookups:
// record indexes to look up; the expected checksums.
struct Rows {
  uint32_t n = 0;
  std::vector<char> records, updated;
  std::vector<uint32_t> lookups;
  uint64_t all_sum = 0, lookup_sum = 0;

  const char *Record(uint32_t i) const { return records.data() + size_t{i} * kRecordLength; }
  const char *Updated(uint32_t i) const { return updated.data() + size_t{i} * kRecordLength; }

  explicit Rows(uint32_t count) : n(count) {
    static const char *const kNames[] = {"ADAMS", "BAKER", "CLARK", "DAVIS", "EVANS", "FOSTER", "GRANT", "HILL"};
    std::mt19937_64 random(20261226);
    records.resize(size_t{n} * kRecordLength);
    updated.resize(size_t{n} * kRecordLength);
    // SSN of i: a permutation of 0 .. 10^9 - 1 (multiplier coprime to 10^9);
    // the updated SSN is the one of i + n, so every SSN stays unique.
    auto ssn = [](uint64_t i) { return (i * 387420489ull + 12345ull) % 1000000000ull; };
    char image[kRecordLength + 8];
    for (uint32_t i = 0; i < n; ++i) {
      std::snprintf(image, sizeof image, " %09llu%-16s%-16s%8u%-6s", static_cast<unsigned long long>(ssn(i)),
                    kNames[random() % 8], "ANN", 1000 + i % 5000, "SALES");
      std::memcpy(records.data() + size_t{i} * kRecordLength, image, kRecordLength);
      std::snprintf(image, 11, " %09llu", static_cast<unsigned long long>(ssn(uint64_t{i} + n)));
      std::memcpy(updated.data() + size_t{i} * kRecordLength, records.data() + size_t{i} * kRecordLength,
                  kRecordLength);
      std::memcpy(updated.data() + size_t{i} * kRecordLength + kSsnOffset, image + 1, 9);
      all_sum += Hash(Record(i));
    }
    lookups.resize(kLookups);
    for (uint32_t &l : lookups) {
      l = static_cast<uint32_t>(random() % n);
      lookup_sum += Hash(Record(l));
    }
  }
};

void Key8(const char *record, char *key) {
  std::memcpy(key, record + kLnameOffset, 4);
  std::memcpy(key + 4, record + kSsnOffset + 5, 4);
}

// The figures of one side in one repetition, by operation name.
using Figures = std::map<std::string, double>;

struct Timer {
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  double Seconds() const { return bench::Seconds(start); }
};

void Expect(uint64_t got, uint64_t want, const char *side, const char *what) {
  if (got != want) {
    std::fprintf(stderr, "workload_bench: %s %s checksum %016llx, expected %016llx\n", side, what,
                 static_cast<unsigned long long>(got), static_cast<unsigned long long>(want));
    std::exit(1);
  }
}

// ---------------------------------------------------------------- engine

struct Engine {
  uint32_t data = 0, key8 = 0, ssn = 0;

  static void Init() {
    IP ip{};
    ip.func = INIT_XB;
    ip.JFTsize = 64;
    if (MARLIX(&ip) != 0) Fail("engine Init");
  }
  static void Exit() {
    EP ep{EXIT_XB, 0};
    (void)MARLIX(&ep);
  }
  static void SetSysVar(uint32_t item, uintptr_t value) {
    QSP q{SET_SYSVARS_XB, 0, item, value};
    if (MARLIX(&q) != 0) Fail("engine SetSysVars", item);
  }
  static uint32_t Open(uint32_t func, const std::string &path, int32_t link) {
    OP op{func, 0, 0, path.c_str(), MARLIX_OPEN_READ_WRITE | MARLIX_SHARE_DENY_NONE, link};
    if (MARLIX(&op) != 0) Fail("engine open", op.stat);
    return op.handle;
  }
  static void Handle(uint32_t func, uint32_t handle) {
    HP hp{func, 0, handle};
    if (MARLIX(&hp) != 0) Fail("engine handle call", func);
  }

  void CreateData(const std::string &dir) {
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
    const std::string path = dir + "/emp.dbf";
    CDP cdp{CREATE_DATA_XB, 0, path.c_str(), 5, fields, 0x03};
    if (MARLIX(&cdp) != 0) Fail("engine CreateData");
    data = Open(OPEN_DATA_XB, path, 0);
  }
  void CreateIndexes(const std::string &dir) {
    const struct {
      const char *file, *expression;
      uint32_t sort;
      uint32_t *handle;
    } kIndexes[] = {{"/key8.ix3", "SUBSTR(LNAME,1,4)+SUBSTR(SSN,6,4)", 0x10001u, &key8}, {"/ssn.ix3", "SSN", 1u, &ssn}};
    for (const auto &x : kIndexes) {
      const std::string path = dir + x.file;
      CIP cip{CREATE_INDEX_XB, 0,        path.c_str(), x.expression, static_cast<int32_t>(data), x.sort, 0, 0,
              nullptr,         kNodeSize};
      if (MARLIX(&cip) != 0) Fail("engine CreateIndex", cip.stat);
      *x.handle = Open(OPEN_INDEX_XB, path, static_cast<int32_t>(data));
    }
  }
  void Close() {
    if (key8 != 0) Handle(CLOSE_INDEX_XB, key8);
    if (ssn != 0) Handle(CLOSE_INDEX_XB, ssn);
    Handle(CLOSE_DATA_XB, data);
    *this = Engine{};
  }

  void Load(const Rows &rows) {
    AP ap{ADD_RECORD_XB, 0, data, 0, nullptr, nullptr, nullptr};
    for (uint32_t i = 0; i < rows.n; ++i) {
      ap.recData = const_cast<char *>(rows.Record(i));
      if (MARLIX(&ap) != 0) Fail("engine AddRecord", i);
    }
    Handle(FLUSH_DATA_HEADER_XB, data);
  }
  void Reindex(uint32_t index) {
    AP ap{REINDEX_XB, 0, index, 0, nullptr, nullptr, nullptr};
    if (MARLIX(&ap) != 0) Fail("engine Reindex", ap.stat);
  }
  uint64_t Scan(uint32_t *count) {
    char record[kRecordLength], key[16];
    AP ap{GET_FIRST_XB, 0, key8, 0, record, key, nullptr};
    uint64_t sum = 0;
    int32_t rc = MARLIX(&ap);
    while (rc == MLX_OK) {
      sum += Hash(record);
      ++*count;
      ap.func = GET_NEXT_XB;
      rc = MARLIX(&ap);
    }
    if (rc != MLX_END_OF_INDEX) Fail("engine GetNext", rc);
    return sum;
  }
  uint64_t Lookups(const Rows &rows) {
    char record[kRecordLength], key[16];
    AP ap{GET_EQUAL_XB, 0, ssn, 0, record, key, nullptr};
    uint64_t sum = 0;
    for (uint32_t l : rows.lookups) {
      std::memcpy(key, rows.Record(l) + kSsnOffset, 9);
      ap.func = GET_EQUAL_XB;
      if (MARLIX(&ap) != 0) Fail("engine GetEqual", ap.stat);
      sum += Hash(record);
    }
    return sum;
  }
  void Insert(const Rows &rows) {
    uint8_t keys[2][72];
    AP packs[2] = {};
    packs[0] = AP{INSERT_XB, 0, ssn, 0, nullptr, keys[0], &packs[1]};
    packs[1] = AP{INSERT_XB, 0, key8, 0, nullptr, keys[1], nullptr};
    for (uint32_t i = 0; i < rows.n; ++i) {
      packs[0].func = packs[1].func = INSERT_XB;
      packs[0].recNo = 0;
      packs[1].recNo = INT32_MIN;
      packs[0].recData = packs[1].recData = const_cast<char *>(rows.Record(i));
      if (MARLIX(&packs[0]) != 0) Fail("engine Insert", i);
    }
    Handle(FLUSH_DATA_HEADER_XB, data);
  }
  // The first `count` records, one Insert each, with system variable 37 set
  // (every pack's headers written and committed).
  void InsertDurable(const Rows &rows, uint32_t count) {
    SetSysVar(SYSVAR_COMMIT_EACH_PACK, 1);
    uint8_t keys[2][72];
    AP packs[2] = {};
    packs[0] = AP{INSERT_XB, 0, ssn, 0, nullptr, keys[0], &packs[1]};
    packs[1] = AP{INSERT_XB, 0, key8, 0, nullptr, keys[1], nullptr};
    for (uint32_t i = 0; i < count; ++i) {
      packs[0].func = packs[1].func = INSERT_XB;
      packs[0].recNo = 0;
      packs[1].recNo = INT32_MIN;
      packs[0].recData = packs[1].recData = const_cast<char *>(rows.Record(i));
      if (MARLIX(&packs[0]) != 0) Fail("engine durable Insert", i);
    }
    SetSysVar(SYSVAR_COMMIT_EACH_PACK, 0);
  }
  void Update(const Rows &rows) {
    uint8_t keys[2][72];
    AP packs[2] = {};
    packs[0] = AP{UPDATE_XB, 0, ssn, 0, nullptr, keys[0], &packs[1]};
    packs[1] = AP{UPDATE_XB, 0, key8, 0, nullptr, keys[1], nullptr};
    for (uint32_t i = 0; i < rows.n; ++i) {
      packs[0].func = packs[1].func = UPDATE_XB;
      packs[0].recNo = packs[1].recNo = static_cast<int32_t>(i + 1);
      packs[0].recData = packs[1].recData = const_cast<char *>(rows.Updated(i));
      if (MARLIX(&packs[0]) != 0) Fail("engine Update", i);
    }
    Handle(FLUSH_DATA_HEADER_XB, data);
  }
};

// The floor of a load that is in the operating system on return: one
// pwrite per record, appended to a new file.
double PwriteFloor(const Rows &rows, const std::string &dir) {
  const std::string path = dir + "/floor.bin";
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) Fail("open floor file");
  Timer t;
  for (uint32_t i = 0; i < rows.n; ++i) {
    if (pwrite(fd, rows.Record(i), kRecordLength, off_t{i} * kRecordLength) != kRecordLength) Fail("pwrite", i);
  }
  const double seconds = t.Seconds();
  (void)close(fd);
  return seconds;
}

Figures EngineRun(const Rows &rows, bool big) {
  Figures f;
  Engine::Init();
  Engine e;
  std::string dir = bench::MakeScratchDir("marlix-workload");
  if (!big) {
    f["pwrite floor"] = PwriteFloor(rows, dir);
    e.CreateData(dir);
    Timer t;
    e.Load(rows);
    f["load"] = t.Seconds();
    e.CreateIndexes(dir);
    t = Timer{};
    e.Reindex(e.key8);
    f["reindex key8"] = t.Seconds();
    t = Timer{};
    e.Reindex(e.ssn);
    f["reindex ssn"] = t.Seconds();
    uint32_t count = 0;
    t = Timer{};
    Expect(e.Scan(&count), rows.all_sum, "engine", "scan");
    f["scan"] = t.Seconds();
    if (count != rows.n) Fail("engine scan count", count);
    t = Timer{};
    Expect(e.Lookups(rows), rows.lookup_sum, "engine", "look-ups");
    f["lookups"] = t.Seconds();
    e.Close();
    std::filesystem::remove_all(dir);
    dir = bench::MakeScratchDir("marlix-workload");
  }
  e.CreateData(dir);
  e.CreateIndexes(dir);
  Timer t;
  e.Insert(rows);
  f["insert"] = t.Seconds();
  if (big) {
    t = Timer{};
    Expect(e.Lookups(rows), rows.lookup_sum, "engine", "look-ups");
    f["lookups"] = t.Seconds();
    for (uintptr_t buffer : {uintptr_t{0}, uintptr_t{kBigBuffer}}) {
      Engine::SetSysVar(SYSVAR_REINDEX_BUFFER_SIZE, buffer);
      const std::string suffix = buffer == 0 ? "" : " (16 MB)";
      t = Timer{};
      e.Reindex(e.key8);
      f["reindex key8" + suffix] = t.Seconds();
      t = Timer{};
      e.Reindex(e.ssn);
      f["reindex ssn" + suffix] = t.Seconds();
    }
    Engine::SetSysVar(SYSVAR_REINDEX_BUFFER_SIZE, 0);
  } else {
    t = Timer{};
    e.Update(rows);
    f["update"] = t.Seconds();
    e.Close();
    std::filesystem::remove_all(dir);
    dir = bench::MakeScratchDir("marlix-workload");
    e.CreateData(dir);
    e.CreateIndexes(dir);
    t = Timer{};
    e.InsertDurable(rows, kDurableRows);
    f["durable insert"] = t.Seconds();
  }
  e.Close();
  Engine::Exit();
  std::filesystem::remove_all(dir);
  return f;
}

// ---------------------------------------------------------------- SQLite

struct Sqlite {
  sqlite3 *db = nullptr;

  // `durable`: a write-ahead log synchronised at every commit, instead of
  // no journal and no synchronous writes.
  explicit Sqlite(const std::string &path, bool durable = false) {
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) Fail("sqlite3_open");
    Exec(durable ? "PRAGMA journal_mode=WAL" : "PRAGMA journal_mode=OFF");
    Exec(durable ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=OFF");
    Exec("CREATE TABLE emp(tag TEXT, ssn TEXT, lname TEXT, fname TEXT, salary TEXT, dept TEXT)");
  }
  ~Sqlite() { sqlite3_close(db); }
  void Exec(const char *sql) {
    char *error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
      std::fprintf(stderr, "sqlite: %s: %s\n", sql, error);
      std::exit(1);
    }
  }
  sqlite3_stmt *Prepare(const char *sql) {
    sqlite3_stmt *s = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) Fail(sql);
    return s;
  }
  void IndexKey8() { Exec("CREATE INDEX emp_key8 ON emp(substr(lname,1,4)||substr(ssn,6,4))"); }
  void IndexSsn() { Exec("CREATE UNIQUE INDEX emp_ssn ON emp(ssn)"); }

  static constexpr int kOffsets[] = {0, 1, 10, 26, 42, 50, 56};
  // Rows 0 .. count - 1 (all when 0), in one transaction unless `each`.
  void InsertAll(const Rows &rows, uint32_t count = 0, bool each = false) {
    sqlite3_stmt *insert = Prepare("INSERT INTO emp(rowid,tag,ssn,lname,fname,salary,dept) VALUES(?,?,?,?,?,?,?)");
    if (!each) Exec("BEGIN");
    for (uint32_t i = 0; i < (count == 0 ? rows.n : count); ++i) {
      const char *r = rows.Record(i);
      sqlite3_bind_int64(insert, 1, i + 1);
      for (int c = 0; c < 6; ++c) {
        sqlite3_bind_text(insert, c + 2, r + kOffsets[c], kOffsets[c + 1] - kOffsets[c], SQLITE_STATIC);
      }
      if (sqlite3_step(insert) != SQLITE_DONE) Fail("sqlite insert", i);
      sqlite3_reset(insert);
    }
    if (!each) Exec("COMMIT");
    sqlite3_finalize(insert);
  }
  // The 56-byte image of the row in columns 0..5 of `s`.
  static uint64_t RowHash(sqlite3_stmt *s) {
    char image[kRecordLength];
    for (int c = 0; c < 6; ++c) {
      const int length = kOffsets[c + 1] - kOffsets[c];
      if (sqlite3_column_bytes(s, c) != length) Fail("sqlite column length", c);
      std::memcpy(image + kOffsets[c], sqlite3_column_text(s, c), static_cast<size_t>(length));
    }
    return Hash(image);
  }
  uint64_t Scan(uint32_t *count) {
    sqlite3_stmt *s = Prepare(
        "SELECT tag,ssn,lname,fname,salary,dept FROM emp INDEXED BY emp_key8 "
        "ORDER BY substr(lname,1,4)||substr(ssn,6,4)");
    uint64_t sum = 0;
    while (sqlite3_step(s) == SQLITE_ROW) {
      sum += RowHash(s);
      ++*count;
    }
    sqlite3_finalize(s);
    return sum;
  }
  uint64_t Lookups(const Rows &rows) {
    sqlite3_stmt *s = Prepare("SELECT tag,ssn,lname,fname,salary,dept FROM emp WHERE ssn=?");
    uint64_t sum = 0;
    for (uint32_t l : rows.lookups) {
      sqlite3_bind_text(s, 1, rows.Record(l) + kSsnOffset, 9, SQLITE_STATIC);
      if (sqlite3_step(s) != SQLITE_ROW) Fail("sqlite look-up", l);
      sum += RowHash(s);
      sqlite3_reset(s);
    }
    sqlite3_finalize(s);
    return sum;
  }
  void Update(const Rows &rows) {
    sqlite3_stmt *update = Prepare("UPDATE emp SET ssn=? WHERE rowid=?");
    Exec("BEGIN");
    for (uint32_t i = 0; i < rows.n; ++i) {
      sqlite3_bind_text(update, 1, rows.Updated(i) + kSsnOffset, 9, SQLITE_STATIC);
      sqlite3_bind_int64(update, 2, i + 1);
      if (sqlite3_step(update) != SQLITE_DONE) Fail("sqlite update", i);
      sqlite3_reset(update);
    }
    Exec("COMMIT");
    sqlite3_finalize(update);
  }
};

Figures SqliteRun(const Rows &rows, bool big) {
  Figures f;
  std::string dir = bench::MakeScratchDir("marlix-workload-sqlite");
  if (!big) {
    Sqlite s(dir + "/load.db");
    Timer t;
    s.InsertAll(rows);
    f["load"] = t.Seconds();
    t = Timer{};
    s.IndexKey8();
    f["reindex key8"] = t.Seconds();
    t = Timer{};
    s.IndexSsn();
    f["reindex ssn"] = t.Seconds();
    uint32_t count = 0;
    t = Timer{};
    Expect(s.Scan(&count), rows.all_sum, "sqlite", "scan");
    f["scan"] = t.Seconds();
    if (count != rows.n) Fail("sqlite scan count", count);
    t = Timer{};
    Expect(s.Lookups(rows), rows.lookup_sum, "sqlite", "look-ups");
    f["lookups"] = t.Seconds();
  }
  {
    Sqlite s(dir + "/insert.db");
    s.IndexKey8();
    s.IndexSsn();
    Timer t;
    s.InsertAll(rows);
    f["insert"] = t.Seconds();
    if (big) {
      t = Timer{};
      Expect(s.Lookups(rows), rows.lookup_sum, "sqlite", "look-ups");
      f["lookups"] = t.Seconds();
      t = Timer{};
      s.Exec("REINDEX emp_key8");
      f["reindex key8"] = t.Seconds();
      t = Timer{};
      s.Exec("REINDEX emp_ssn");
      f["reindex ssn"] = t.Seconds();
    } else {
      t = Timer{};
      s.Update(rows);
      f["update"] = t.Seconds();
    }
  }
  if (!big) {
    Sqlite s(dir + "/durable.db", true);
    s.IndexKey8();
    s.IndexSsn();
    Timer t;
    s.InsertAll(rows, kDurableRows, true);
    f["durable insert"] = t.Seconds();
  }
  std::filesystem::remove_all(dir);
  return f;
}

// ---------------------------------------------------------------- LMDB

void Mdb(int rc, const char *what) {
  if (rc != MDB_SUCCESS) {
    std::fprintf(stderr, "lmdb %s: %s\n", what, mdb_strerror(rc));
    std::exit(1);
  }
}

struct Lmdb {
  MDB_env *env = nullptr;
  MDB_dbi records = 0, key8 = 0, ssn = 0;

  explicit Lmdb(const std::string &dir, uint32_t n) {
    Mdb(mdb_env_create(&env), "create");
    Mdb(mdb_env_set_maxdbs(env, 4), "maxdbs");
    Mdb(mdb_env_set_mapsize(env, std::max<size_t>(size_t{4} << 30, size_t{n} * 600)), "mapsize");
    Mdb(mdb_env_open(env, dir.c_str(), 0, 0644), "open");
    MDB_txn *txn = Begin(0);
    Mdb(mdb_dbi_open(txn, "records", MDB_CREATE | MDB_INTEGERKEY, &records), "dbi records");
    Mdb(mdb_dbi_open(txn, "key8", MDB_CREATE | MDB_DUPSORT | MDB_DUPFIXED | MDB_INTEGERDUP, &key8), "dbi key8");
    Mdb(mdb_dbi_open(txn, "ssn", MDB_CREATE, &ssn), "dbi ssn");
    Mdb(mdb_txn_commit(txn), "commit");
  }
  ~Lmdb() { mdb_env_close(env); }
  MDB_txn *Begin(unsigned flags) {
    MDB_txn *txn = nullptr;
    Mdb(mdb_txn_begin(env, nullptr, flags, &txn), "begin");
    return txn;
  }
  static MDB_val Val(const void *p, size_t n) { return MDB_val{n, const_cast<void *>(p)}; }

  void PutRecords(MDB_txn *txn, const Rows &rows, bool keys, uint32_t from = 0, uint32_t to = 0) {
    for (uint32_t i = from; i < (to == 0 ? rows.n : to); ++i) {
      uint32_t rec_no = i + 1;
      const char *r = rows.Record(i);
      MDB_val key = Val(&rec_no, 4), value = Val(r, kRecordLength);
      Mdb(mdb_put(txn, records, &key, &value, MDB_APPEND), "put record");
      if (!keys) continue;
      MDB_val ssn_key = Val(r + kSsnOffset, 9), ref = Val(&rec_no, 4);
      Mdb(mdb_put(txn, ssn, &ssn_key, &ref, MDB_NOOVERWRITE), "put ssn");
      char k8[8];
      Key8(r, k8);
      MDB_val k8_key = Val(k8, 8);
      Mdb(mdb_put(txn, key8, &k8_key, &ref, 0), "put key8");
    }
  }
  void Load(const Rows &rows) {
    MDB_txn *txn = Begin(0);
    PutRecords(txn, rows, false);
    Mdb(mdb_txn_commit(txn), "commit");
  }
  void Insert(const Rows &rows) {
    MDB_txn *txn = Begin(0);
    PutRecords(txn, rows, true);
    Mdb(mdb_txn_commit(txn), "commit");
  }
  // The first `count` rows, one write transaction (synchronised) each.
  void InsertDurable(const Rows &rows, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
      MDB_txn *txn = Begin(0);
      PutRecords(txn, rows, true, i, i + 1);
      Mdb(mdb_txn_commit(txn), "commit");
    }
  }
  // The rebuild: every record read, the (key, record number) items sorted,
  // the table emptied and the items appended in order.
  void Rebuild(bool is_key8) {
    MDB_txn *txn = Begin(0);
    MDB_cursor *cursor = nullptr;
    Mdb(mdb_cursor_open(txn, records, &cursor), "cursor");
    struct Item {
      char key[9];
      uint32_t rec_no;
    };
    std::vector<Item> items;
    MDB_val key, value;
    int rc = mdb_cursor_get(cursor, &key, &value, MDB_FIRST);
    while (rc == MDB_SUCCESS) {
      Item item{};
      const char *r = static_cast<const char *>(value.mv_data);
      if (is_key8) {
        Key8(r, item.key);
      } else {
        std::memcpy(item.key, r + kSsnOffset, 9);
      }
      std::memcpy(&item.rec_no, key.mv_data, 4);
      items.push_back(item);
      rc = mdb_cursor_get(cursor, &key, &value, MDB_NEXT);
    }
    mdb_cursor_close(cursor);
    const size_t length = is_key8 ? 8 : 9;
    std::sort(items.begin(), items.end(), [length](const Item &a, const Item &b) {
      int c = std::memcmp(a.key, b.key, length);
      return c != 0 ? c < 0 : a.rec_no < b.rec_no;
    });
    const MDB_dbi dbi = is_key8 ? key8 : ssn;
    Mdb(mdb_drop(txn, dbi, 0), "drop");
    Mdb(mdb_cursor_open(txn, dbi, &cursor), "cursor");
    for (const Item &item : items) {
      MDB_val k = Val(item.key, length), v = Val(&item.rec_no, 4);
      Mdb(mdb_cursor_put(cursor, &k, &v, is_key8 ? MDB_APPENDDUP : MDB_APPEND), "append");
    }
    mdb_cursor_close(cursor);
    Mdb(mdb_txn_commit(txn), "commit");
  }
  uint64_t Scan(uint32_t *count) {
    MDB_txn *txn = Begin(MDB_RDONLY);
    MDB_cursor *cursor = nullptr;
    Mdb(mdb_cursor_open(txn, key8, &cursor), "cursor");
    uint64_t sum = 0;
    MDB_val key, ref;
    int rc = mdb_cursor_get(cursor, &key, &ref, MDB_FIRST);
    while (rc == MDB_SUCCESS) {
      MDB_val record;
      Mdb(mdb_get(txn, records, &ref, &record), "get record");
      sum += Hash(static_cast<const char *>(record.mv_data));
      ++*count;
      rc = mdb_cursor_get(cursor, &key, &ref, MDB_NEXT);
    }
    mdb_cursor_close(cursor);
    mdb_txn_abort(txn);
    return sum;
  }
  uint64_t Lookups(const Rows &rows) {
    MDB_txn *txn = Begin(MDB_RDONLY);
    uint64_t sum = 0;
    for (uint32_t l : rows.lookups) {
      MDB_val key = Val(rows.Record(l) + kSsnOffset, 9), ref, record;
      Mdb(mdb_get(txn, ssn, &key, &ref), "get ssn");
      Mdb(mdb_get(txn, records, &ref, &record), "get record");
      sum += Hash(static_cast<const char *>(record.mv_data));
    }
    mdb_txn_abort(txn);
    return sum;
  }
  void Update(const Rows &rows) {
    MDB_txn *txn = Begin(0);
    for (uint32_t i = 0; i < rows.n; ++i) {
      uint32_t rec_no = i + 1;
      MDB_val key = Val(&rec_no, 4), old_value;
      Mdb(mdb_get(txn, records, &key, &old_value), "get record");
      MDB_val old_ssn = Val(static_cast<char *>(old_value.mv_data) + kSsnOffset, 9);
      Mdb(mdb_del(txn, ssn, &old_ssn, nullptr), "del ssn");
      const char *r = rows.Updated(i);
      MDB_val new_ssn = Val(r + kSsnOffset, 9), ref = Val(&rec_no, 4);
      Mdb(mdb_put(txn, ssn, &new_ssn, &ref, MDB_NOOVERWRITE), "put ssn");
      MDB_val value = Val(r, kRecordLength);
      Mdb(mdb_put(txn, records, &key, &value, 0), "put record");
    }
    Mdb(mdb_txn_commit(txn), "commit");
  }
};

Figures LmdbRun(const Rows &rows, bool big) {
  Figures f;
  const std::string dir = bench::MakeScratchDir("marlix-workload-lmdb");
  if (!big) {
    Lmdb l(dir, rows.n);
    Timer t;
    l.Load(rows);
    f["load"] = t.Seconds();
    t = Timer{};
    l.Rebuild(true);
    f["reindex key8"] = t.Seconds();
    t = Timer{};
    l.Rebuild(false);
    f["reindex ssn"] = t.Seconds();
    uint32_t count = 0;
    t = Timer{};
    Expect(l.Scan(&count), rows.all_sum, "lmdb", "scan");
    f["scan"] = t.Seconds();
    if (count != rows.n) Fail("lmdb scan count", count);
    t = Timer{};
    Expect(l.Lookups(rows), rows.lookup_sum, "lmdb", "look-ups");
    f["lookups"] = t.Seconds();
  }
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  {
    Lmdb l(dir, rows.n);
    Timer t;
    l.Insert(rows);
    f["insert"] = t.Seconds();
    if (big) {
      t = Timer{};
      Expect(l.Lookups(rows), rows.lookup_sum, "lmdb", "look-ups");
      f["lookups"] = t.Seconds();
      t = Timer{};
      l.Rebuild(true);
      f["reindex key8"] = t.Seconds();
      t = Timer{};
      l.Rebuild(false);
      f["reindex ssn"] = t.Seconds();
    } else {
      t = Timer{};
      l.Update(rows);
      f["update"] = t.Seconds();
    }
  }
  if (!big) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    Lmdb l(dir, rows.n);
    Timer t;
    l.InsertDurable(rows, kDurableRows);
    f["durable insert"] = t.Seconds();
  }
  std::filesystem::remove_all(dir);
  return f;
}

// ---------------------------------------------------------------- table

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t m = v.size() / 2;
  return v.size() % 2 != 0 ? v[m] : (v[m - 1] + v[m]) / 2;
}

// Runs every side `repeat` times, interleaved, and prints the medians.
void Table(const Rows &rows, int repeat, bool big, const std::vector<std::pair<std::string, std::string>> &lines) {
  std::map<std::string, std::map<std::string, std::vector<double>>> runs;  // side -> op -> seconds
  for (int r = 0; r < repeat; ++r) {
    for (const auto &[op, s] : EngineRun(rows, big)) runs["engine"][op].push_back(s);
    for (const auto &[op, s] : SqliteRun(rows, big)) runs["sqlite"][op].push_back(s);
    for (const auto &[op, s] : LmdbRun(rows, big)) runs["lmdb"][op].push_back(s);
    std::fprintf(stderr, "workload_bench: %u records, repetition %d of %d done\n", rows.n, r + 1, repeat);
  }
  auto median = [&](const std::string &side, const std::string &op) {
    auto it = runs[side].find(op);
    return it == runs[side].end() ? -1.0 : Median(it->second);
  };
  std::printf("\n%u records of %u bytes, %u-byte nodes, median of %d interleaved run%s (seconds); checksums agree\n\n",
              rows.n, kRecordLength, kNodeSize, repeat, repeat == 1 ? "" : "s");
  std::printf("| operation | Marlix | SQLite | LMDB | Marlix/LMDB | Marlix/SQLite |\n|---|---|---|---|---|---|\n");
  for (const auto &[label, op] : lines) {
    const double e = median("engine", op), s = median("sqlite", op);
    // The 16 MB rebuild is the engine's alone: the others' figure is their only one.
    const std::string other = op.find(" (16 MB)") != std::string::npos ? op.substr(0, op.find(" (16 MB)")) : op;
    const double l = median("lmdb", other), q = s >= 0 ? s : median("sqlite", other);
    if (e < 0) continue;
    std::printf("| %s | %.3f s | %.3f s | %.3f s | %.2fx | %.2fx |\n", label.c_str(), e, q, l, e / l, e / q);
  }
  const double floor = median("engine", "pwrite floor");
  if (floor > 0) {
    std::printf("\nload / one pwrite per record (%.3f s) = %.2fx\n", floor, median("engine", "load") / floor);
  }
}

}  // namespace

int main(int argc, char **argv) {
  bool big = EnvNumber("MARLIX_BENCH_BIG", 0) != 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--big") == 0) big = true;
  }
  const int repeat = static_cast<int>(std::max<uint32_t>(1, EnvNumber("MARLIX_BENCH_REPEAT", 3)));
  {
    const Rows rows(std::max<uint32_t>(kLookups, EnvNumber("MARLIX_BENCH_RECORDS", 1000000)));
    Table(rows, repeat, false,
          {{"load (AddRecord)", "load"},
           {"key-order scan with records (KEY8)", "scan"},
           {"100k random look-ups with record (SSN)", "lookups"},
           {"insert, two indexes, one INSERT_XB each", "insert"},
           {"update every SSN with UPDATE_XB", "update"},
           {"2,000 inserts, each durable (system variable 37; SQLite WAL, synchronous FULL; LMDB one commit each)",
            "durable insert"},
           {"Reindex KEY8", "reindex key8"},
           {"Reindex SSN", "reindex ssn"}});
  }
  if (big) {
    const Rows rows(kBigRecords);
    Table(rows, 1, true,
          {{"insert, two indexes, one INSERT_XB each", "insert"},
           {"100k random look-ups with record (SSN)", "lookups"},
           {"Reindex KEY8", "reindex key8"},
           {"Reindex SSN", "reindex ssn"},
           {"Reindex KEY8, 16 MB work buffer", "reindex key8 (16 MB)"},
           {"Reindex SSN, 16 MB work buffer", "reindex ssn (16 MB)"}});
  }
  return 0;
}

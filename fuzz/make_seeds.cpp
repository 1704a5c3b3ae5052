// Writes the seed corpora of the fuzz targets: files of the engine's own
// making (data, memo and index files of several shapes) and call programs.
// Usage: marlix_fuzz_seeds OUTDIR — makes OUTDIR/{data_file,memo_file,index_file,call_sequence}.
// The corpora in fuzz/corpus were made with it and are committed; run it
// again (then `make fuzz`) after a format change.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"

namespace marlix::fuzz {
namespace {

std::string out_dir;

void Save(const std::string &corpus, const std::string &name, const std::vector<uint8_t> &bytes) {
  std::string dir = out_dir + "/" + corpus;
  ::mkdir(dir.c_str(), 0755);
  WriteWholeFile(dir + "/" + name, bytes.data(), bytes.size());
}

uint32_t NewData(const char *name, uint32_t id, uint32_t records) {
  FD fields[5] = {};
  auto set = [&](int i, const char *field, char type, uint8_t len, uint8_t dec) {
    std::memcpy(fields[i].fieldName, field, std::strlen(field));
    fields[i].fieldType = type;
    fields[i].fieldLen = len;
    fields[i].fieldDC = dec;
  };
  set(0, "NAME", 'C', 12, 0);
  set(1, "BORN", 'D', 8, 0);
  set(2, "OK", 'L', 1, 0);
  set(3, "AMOUNT", 'N', 9, 2);
  set(4, "TEXT", 'M', 10, 0);
  uint32_t count = (id & 0x80) ? 5 : 4;
  CDP cdp{CREATE_DATA_XB, 0, name, count, fields, id};
  if (MARLIX(&cdp) != MLX_OK) return 0;
  uint32_t h = 0;
  (void)OpenData(name, &h);
  for (uint32_t i = 0; i < records; ++i) {
    char record[64];
    std::snprintf(record, sizeof record, "%c%-12s%04u%02u%02u%c%9.2f%010u", i % 5 == 4 ? '*' : ' ', "NAME", 1950 + i,
                  1 + i % 12, 1 + i % 28, i % 2 ? 'T' : 'F', i * -3.5, 0u);
    int32_t rec_no = 0;
    (void)RecordCall(ADD_RECORD_XB, h, &rec_no, record);
  }
  return h;
}

void DataSeeds() {
  struct Shape {
    const char *name;
    uint32_t id, records;
  };
  for (Shape s : {Shape{"empty3", 0x03, 0}, Shape{"ten3", 0x03, 10}, Shape{"memo8b", 0x8B, 6}}) {
    std::string file = std::string(s.name) + ".dbf";
    uint32_t h = NewData(file.c_str(), s.id, s.records);
    if (h != 0) (void)HandleCall(CLOSE_DATA_XB, h);
    Save("data_file", s.name, ReadWholeFile(file));
  }
  Save("data_file", "employees", EmployeeTemplate().data);
}

void MemoSeeds() {
  const Template &t = EmployeeTemplate();
  Save("memo_file", "employees", t.memo);
  // A memo file with a free list: memos added, some deleted, one shortened.
  WriteWholeFile("f.dbf", t.data.data(), t.data.size());
  WriteWholeFile("f.dbt", t.memo.data(), t.memo.size());
  uint32_t h = 0;
  if (OpenData("f.dbf", &h) != MLX_OK) return;
  std::vector<char> text(1500, 't');
  uint32_t big = 0, bytes = 1500;
  (void)MemoCall(ADD_MEMO_XB, h, &big, 0, &bytes, text.data());
  for (uint32_t no : {3u, 5u}) {
    uint32_t n = no, none = 0;
    (void)MemoCall(DELETE_MEMO_XB, h, &n, 0, &none, nullptr);
  }
  bytes = 100;
  (void)MemoCall(UPDATE_MEMO_XB, h, &big, 0, &bytes, nullptr);
  (void)HandleCall(CLOSE_DATA_XB, h);
  Save("memo_file", "free_list", ReadWholeFile("f.dbt"));
}

void IndexSeeds() {
  const Template &t = EmployeeTemplate();
  Save("index_file", "lname_dups_512", t.index);
  struct Shape {
    const char *name, *expression;
    uint32_t sort, node;
  };
  for (Shape s : {Shape{"ssn_unique_1024", "SSN", 1, 1024}, Shape{"upper_2048", "UPPER(LNAME)", 0x10002, 2048},
                  Shape{"parts_512", "SUBSTR(LNAME,1,4)+SUBSTR(SSN,6,4)", 0x10001, 512}}) {
    LayTemplate(t, "s.dbf", nullptr);
    uint32_t data = 0, index = 0;
    RemoveFile("s.ix3");
    if (OpenData("s.dbf", &data) != MLX_OK) continue;
    if (CreateIndex("s.ix3", s.expression, data, s.sort, s.node) == MLX_OK &&
        OpenIndex("s.ix3", data, &index) == MLX_OK) {
      AP reindex{REINDEX_XB, 0, index, 0, nullptr, nullptr, nullptr};
      (void)MARLIX(&reindex);
      (void)HandleCall(CLOSE_INDEX_XB, index);
      Save("index_file", s.name, ReadWholeFile("s.ix3"));
    }
    (void)HandleCall(CLOSE_DATA_XB, data);
  }
}

// Call programs: op byte, argument byte, then the bytes the op reads (see
// call_sequence_fuzzer.cpp).  A few hand-made walks through the functions.
void CallSeeds() {
  std::vector<std::vector<uint8_t>> programs = {
      // create a (memo), open a, add records, create index on NAME, open it,
      // insert, walk, reindex, pack, close.
      {0, 2, 1,  0, 3, 1, 'A', 'B', 'C', 4, 1,  'D', 'E', 5, 0,  0, 1, 0, 0, 6,
       0, 0, 10, 0, 0, 0, 8,   2,   9,   3, 12, 1,   0,   0, 16, 6, 0, 2, 0, 0},
      // two layouts, an index on one opened against the other, rebuilt.
      {0, 0, 0, 1, 1, 0, 1, 1, 3, 1, 1, 'Z', 5, 0, 0, 0, 0, 0, 6, 0, 1, 12, 0, 0, 9, 3, 2},
      // memos and locks.
      {0, 2, 1, 0, 14, 2, 0, 1, 5, 14, 0, 0, 0, 1, 14, 3, 0, 0, 2, 13, 4, 0, 1, 0, 0, 13, 5, 0, 19, 1, 0},
      // DOS functions on an engine handle.
      {0, 0, 1, 0, 15, 0, 0, 15, 1, 0, 15, 3, 0, 10, 3, 1, 0, 'X'},
  };
  int i = 0;
  for (auto &p : programs) Save("call_sequence", "walk" + std::to_string(i++), p);
}

}  // namespace
}  // namespace marlix::fuzz

int main(int argc, char **argv) {
  using namespace marlix::fuzz;
  if (argc != 2) {
    std::fprintf(stderr, "usage: marlix_fuzz_seeds OUTDIR\n");
    return 2;
  }
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd) == nullptr) return 2;
  out_dir = argv[1][0] == '/' ? argv[1] : std::string(cwd) + "/" + argv[1];
  ::mkdir(out_dir.c_str(), 0755);
  EmployeeTemplate();  // enters the scratch directory
  EngineSession session;
  if (!session.ok()) return 2;
  DataSeeds();
  MemoSeeds();
  IndexSeeds();
  CallSeeds();
  std::printf("seeds written to %s\n", out_dir.c_str());
  return 0;
}

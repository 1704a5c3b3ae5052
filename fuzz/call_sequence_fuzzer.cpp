// Fuzz target: the input is a program of entry-point calls with small
// arguments, run on a fresh set of files.  Each step takes an operation byte
// and a few argument bytes; handles are picked from those the engine handed
// out (or, now and then, a raw small number), so that the calls reach deep
// into the engine in every order: closing a file a list still names,
// rebuilding an index whose data file changed, locking, packing, memos and
// the DOS-style file functions on the engine's own handles.
#include <cstring>
#include <vector>

#include "fuzz/fuzz_support.h"

namespace marlix::fuzz {
namespace {

const char *const kDataNames[] = {"a.dbf", "b.dbf"};
const char *const kIndexNames[] = {"a.ix3", "b.ix3", "c.ix3"};
// Key expressions over the two layouts below, including ones whose key is
// longer or shorter than another file's field of the same name.
const char *const kExpressions[] = {"NAME",      "CODE", "UPPER(NAME)", "SUBSTR(NAME,2,3)+CODE",
                                    "CODE+NAME", "NUM",  "NAME+NAME",   "SUBSTR(CODE,1,2)"};

// A cursor over the fuzzer's bytes that never fails: once they run out, numbers read as 0 and
// images as blanks, so an input cut short anywhere still decodes to a program.
class Input {
 public:
  Input(const uint8_t *data, size_t size) : data_(data), size_(size) {}
  bool empty() const { return pos_ >= size_; }
  uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  // Takes one byte whatever the bound, so no result exceeds 255: byte 200 with bound 6 gives 2. A
  // bound of 0 takes no byte.
  uint32_t Small(uint32_t bound) { return bound == 0 ? 0 : Byte() % bound; }
  // Up to `n` bytes for a record or key image, padded with blanks.
  void Fill(uint8_t *out, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) out[i] = pos_ < size_ ? data_[pos_++] : ' ';
  }

 private:
  const uint8_t *data_;
  size_t size_;
  size_t pos_ = 0;
};

// Decodes the input into engine calls. Step picks an operation and the group methods draw their
// own arguments; what links the steps is the handle slots data_, index_ and dos_, where 0 means
// nothing is open.
class Program {
 public:
  explicit Program(Input *in) : in_(in) {}
  void Run() {
    // The cap of 64 steps bounds the work one input can cause, however long it is.
    for (uint32_t step = 0; step < 64 && !in_->empty(); ++step) Step(in_->Byte());
  }

 private:
  uint32_t AnyData() {
    uint32_t pick = in_->Small(4);
    // Pick 2 passes an index handle where a data handle belongs, and pick 3 a raw number from 0 to
    // 15, so wrong kinds and unknown handles are tried too.
    return pick < 2 ? data_[pick] : (pick == 2 ? index_[0] : in_->Small(16));
  }
  uint32_t AnyIndex() {
    uint32_t pick = in_->Small(5);
    return pick < 3 ? index_[pick] : (pick == 3 ? data_[0] : in_->Small(16));
  }
  // A handle the engine gave out (the DOS functions touch the system file
  // behind it, so raw numbers are never used for them).
  uint32_t OwnHandle() {
    // Picks 0 and 1 are data slots, 2 to 4 index slots and 5 is dos_. The result is 0 when the
    // chosen slot is empty.
    uint32_t pick = in_->Small(6);
    if (pick < 2) return data_[pick];
    if (pick < 5) return index_[pick - 2];
    return dos_;
  }

  void Create(uint32_t which, bool memo) {
    FD fields[4] = {};
    // The two files share field names but not lengths: NAME is 2 or 22 bytes and CODE 6 or 3, so
    // one expression gives keys of different lengths over each.
    const bool wide = which == 1;
    auto set = [&](int i, const char *name, char type, uint8_t len, uint8_t dec) {
      // The array starts zeroed, so the bytes after the copied name remain 0.
      std::memcpy(fields[i].fieldName, name, std::strlen(name));
      fields[i].fieldType = type;
      fields[i].fieldLen = len;
      fields[i].fieldDC = dec;
    };
    set(0, "NAME", 'C', wide ? 22 : 2, 0);
    set(1, "CODE", 'C', wide ? 3 : 6, 0);
    set(2, "NUM", 'N', 6, 2);
    set(3, "TEXT", 'M', 10, 0);
    // All four fields are described, but without a memo the count of 3 leaves TEXT out. No handle
    // is kept here; the file is opened by operation 1 of Step.
    CDP cdp{CREATE_DATA_XB, 0, kDataNames[which], memo ? 4u : 3u, fields, memo ? 0x8Bu : 0x03u};
    RequirePlausibleCode(MARLIX(&cdp), CREATE_DATA_XB);
  }

  void Records(uint32_t op) {
    // The widest layout has 22 + 3 + 6 + 10 = 41 bytes of fields; wider fields in Create would
    // need larger buffers here, in Keys and in List.
    uint8_t record[64];
    in_->Fill(record, sizeof record);
    int32_t rec_no = static_cast<int32_t>(in_->Small(6));
    static const uint32_t kFuncs[] = {GET_RECORD_XB,    ADD_RECORD_XB,      UPDATE_RECORD_XB,
                                      DELETE_RECORD_XB, UNDELETE_RECORD_XB, DEBUMP_RECORD_XB};
    uint32_t func = kFuncs[op % 6];
    // An add starts from record number 0, but the byte drawn for the number is used up all the
    // same.
    if (func == ADD_RECORD_XB) rec_no = 0;
    (void)RecordCall(func, AnyData(), &rec_no, record);
  }

  void Keys(uint32_t op) {
    uint8_t key[kKeyBufferSize];
    // Only 24 bytes come from the input; the rest of the key buffer is blanks, which keeps a key
    // step from eating up the program.
    in_->Fill(key, 24);
    std::memset(key + 24, ' ', sizeof key - 24);
    static const uint32_t kFuncs[] = {STORE_KEY_XB,
                                      DELETE_KEY_XB,
                                      FIRST_KEY_XB,
                                      NEXT_KEY_XB,
                                      PREV_KEY_XB,
                                      LAST_KEY_XB,
                                      EQUAL_KEY_XB,
                                      EQUAL_OR_GREATER_KEY_XB,
                                      EQUAL_OR_LESSER_KEY_XB,
                                      GET_FIRST_XB,
                                      GET_NEXT_XB,
                                      GET_PREV_XB,
                                      GET_LAST_XB,
                                      GET_EQUAL_XB,
                                      GET_CURRENT_KEY_XB,
                                      BUILD_KEY_XB,
                                      GET_KEY_FOR_RECORD_XB,
                                      GET_EQUAL_OR_GREATER_XB};
    uint32_t func = kFuncs[op % (sizeof kFuncs / sizeof kFuncs[0])];
    int32_t rec_no = static_cast<int32_t>(in_->Small(6));
    uint8_t record[64];
    std::memset(record, ' ', sizeof record);
    (void)KeyCall(func, AnyIndex(), key, &rec_no, record);
  }

  // Builds a chain of one to three packs in local arrays, which outlive the call that walks them.
  void List(uint32_t func) {
    AP packs[3];
    uint8_t records[3][64];
    uint8_t keys[3][kKeyBufferSize];
    uint32_t n = 1 + in_->Small(3);
    // 0x80000000 is kUsePreviousRecord, which in the first pack has no earlier pack to refer to. 0
    // stands twice and is therefore drawn more often.
    static const int32_t kRecNos[] = {0, static_cast<int32_t>(0x80000000u), -1, -2, 1, 0};
    for (uint32_t i = 0; i < n; ++i) {
      in_->Fill(records[i], sizeof records[i]);
      packs[i] =
          AP{func, 0, AnyIndex(), kRecNos[in_->Small(6)], records[i], keys[i], i + 1 < n ? &packs[i + 1] : nullptr};
      // Replaces the number chosen from kRecNos with 0 to 4, at the cost of one more input byte
      // for each Update pack.
      if (func == UPDATE_XB) packs[i].recNo = static_cast<int32_t>(in_->Small(5));
    }
    int32_t rc = MARLIX(packs);
    if (rc < -3 || rc > 3) __builtin_trap();  // a position in the list, or 0
  }

  void Locks(uint32_t op) {
    LP lp{};
    static const uint32_t kFuncs[] = {LOCK_XB,      UNLOCK_XB,      LOCK_INDEX_XB,   UNLOCK_INDEX_XB,
                                      LOCK_DATA_XB, UNLOCK_DATA_XB, RELOCK_INDEX_XB, RELOCK_DATA_XB};
    lp.func = kFuncs[op % 8];
    // LOCK_XB and UNLOCK_XB count as index functions here. AnyIndex and AnyData may still return a
    // handle of the other kind.
    bool index_kind = lp.func == LOCK_XB || lp.func == UNLOCK_XB || lp.func == LOCK_INDEX_XB ||
                      lp.func == UNLOCK_INDEX_XB || lp.func == RELOCK_INDEX_XB;
    lp.handle = index_kind ? AnyIndex() : AnyData();
    lp.xlMode = in_->Small(2);
    lp.dlMode = in_->Small(2);
    lp.recStart = in_->Small(4);
    lp.recCount = in_->Small(3);
    int32_t rc = MARLIX(&lp);
    // The result may carry either sign, so its magnitude is what gets checked.
    RequirePlausibleCode(rc < 0 ? -rc : rc, lp.func);
  }

  void Memos(uint32_t op) {
    static const uint32_t kFuncs[] = {GET_MEMO_SIZE_XB, GET_MEMO_XB, ADD_MEMO_XB, UPDATE_MEMO_XB, DELETE_MEMO_XB};
    uint32_t func = kFuncs[op % 5];
    char buffer[1200];
    std::memset(buffer, 'm', sizeof buffer);
    uint32_t memo_no = in_->Small(6);
    // Small takes a single byte, so the sizes are 0 to 39 or 600 to 855, all within the 1200-byte
    // buffer.
    uint32_t bytes = in_->Small(2) ? in_->Small(40) : 600 + in_->Small(600);
    // About one update in three passes a null pointer along with a byte count that may be nonzero.
    void *data = (func == UPDATE_MEMO_XB && in_->Small(3) == 0) ? nullptr : buffer;
    (void)MemoCall(func, AnyData(), &memo_no, in_->Small(3) * 20, &bytes, data);
    // GetMemo delivers at most what was asked for.
    if (func == GET_MEMO_XB && bytes > sizeof buffer) __builtin_trap();
  }

  void Dos(uint32_t op) {
    char buffer[128] = {};
    DFP dfp{};
    switch (op % 6) {
      case 0:
        dfp.func = OPEN_FILE_DOS_XB;
        dfp.filename = kDataNames[in_->Small(2)];
        dfp.asMode = MARLIX_OPEN_READ_WRITE | MARLIX_SHARE_DENY_NONE;
        if (MARLIX(&dfp) == MLX_OK) {
          // The old handle is closed only once the new open has succeeded, so a failed open leaves
          // dos_ usable and a successful one does not lose track of a handle.
          if (dos_ != 0) {
            DFP close{};
            close.func = CLOSE_FILE_DOS_XB;
            close.handle = dos_;
            (void)MARLIX(&close);
          }
          dos_ = dfp.handle;
        }
        return;
      case 1:
        dfp.func = CLOSE_FILE_DOS_XB;
        dfp.handle = OwnHandle();
        // Only dos_ is cleared. If the handle came from data_ or index_, that slot keeps its
        // number and later steps go on using it.
        if (MARLIX(&dfp) == MLX_OK && dfp.handle == dos_) dos_ = 0;
        return;
      case 2:
        dfp.func = SEEK_FILE_DOS_XB;
        dfp.handle = OwnHandle();
        dfp.seekTo = static_cast<int32_t>(in_->Small(200));
        dfp.method = in_->Small(3);
        break;
      case 3:
        dfp.func = READ_FILE_DOS_XB;
        dfp.handle = OwnHandle();
        // At most 127 bytes, so the read fits the 128-byte buffer; the two sizes are tied by
        // sizeof.
        dfp.bytes = in_->Small(sizeof buffer);
        dfp.bufferData = buffer;
        break;
      case 4:
        dfp.func = WRITE_FILE_DOS_XB;
        dfp.handle = OwnHandle();
        dfp.bytes = in_->Small(16);
        in_->Fill(reinterpret_cast<uint8_t *>(buffer), dfp.bytes);
        dfp.bufferData = buffer;
        break;
      default:
        dfp.func = COMMIT_FILE_DOS_XB;
        dfp.handle = OwnHandle();
        break;
    }
    // An empty slot gave 0, which is no handle from the engine, so the call is not made.
    if (dfp.handle == 0) return;
    RequirePlausibleCode(MARLIX(&dfp), dfp.func);
  }

  void Headers(uint32_t op) {
    static const uint32_t kFuncs[] = {FLUSH_DATA_HEADER_XB,  READ_DATA_HEADER_XB,  ZAP_DATA_HEADER_XB,
                                      FLUSH_INDEX_HEADER_XB, READ_INDEX_HEADER_XB, ZAP_INDEX_HEADER_XB,
                                      PACK_RECORDS_XB,       STAT_HANDLE_XB};
    uint32_t func = kFuncs[op % 8];
    if (func == STAT_HANDLE_XB) {
      SHP shp{STAT_HANDLE_XB, 0, AnyData(), 0};
      RequirePlausibleCode(MARLIX(&shp), STAT_HANDLE_XB);
      // The ID must come back as -1, 0 or 1, also when AnyData picked an index handle or a raw
      // number.
      if (shp.ID < -1 || shp.ID > 1) __builtin_trap();
      return;
    }
    bool index_kind = func == FLUSH_INDEX_HEADER_XB || func == READ_INDEX_HEADER_XB || func == ZAP_INDEX_HEADER_XB;
    (void)HandleCall(func, index_kind ? AnyIndex() : AnyData());
  }

  void Stat() {
    if (in_->Small(2)) {
      SDP sdp;
      (void)StatData(AnyData(), &sdp);
    } else {
      SIP sip;
      (void)StatIndex(AnyIndex(), &sip);
    }
  }

  void SystemVariable() {
    // Only items that hold numbers, with values a program may set.
    struct Item {
      uint32_t item;
      uintptr_t values[3];
    };
    static const Item kItems[] = {
        {SYSVAR_COMMIT_EACH_PACK, {0, 1, 1}},    {SYSVAR_SKIP_TAG, {0, '*', ' '}},
        {SYSVAR_PACK_BUFFER_SIZE, {0, 64, 100}}, {SYSVAR_REINDEX_BUFFER_SIZE, {0, 4096, 1024}},
        {SYSVAR_REINDEX_FILL, {100, 50, 1}},     {SYSVAR_MEMO_BLOCK_SIZE, {512, 24, 1024}}};
    // The bound must equal the number of rows in kItems: a row added without raising it would
    // never be drawn.
    const Item &item = kItems[in_->Small(6)];
    QSP qsp{SET_SYSVARS_XB, 0, item.item, item.values[in_->Small(3)]};
    RequirePlausibleCode(MARLIX(&qsp), qsp.func);
  }

  void Step(uint8_t op) {
    // Drawn for every operation, even those that ignore it, and 0 when the operation byte was the
    // last one.
    uint32_t arg = in_->Byte();
    // Records and Keys own two values each and so come up more often: byte 28 gives 8, a Keys
    // step.
    switch (op % 20) {
      case 0:
        // Bit 0 picks the file and bit 1 the memo field, so 3 creates b.dbf with a memo.
        Create(arg % 2, (arg & 2) != 0);
        return;
      case 1: {
        uint32_t which = arg % 2;
        if (data_[which] != 0) (void)HandleCall(CLOSE_DATA_XB, data_[which]);
        // Cleared before the open, so that a failed open does not leave the closed handle in the
        // slot.
        data_[which] = 0;
        (void)OpenData(kDataNames[which], &data_[which]);
        return;
      }
      // Unlike operation 1, this leaves the slot as it is, so later steps call the engine with a
      // closed handle.
      case 2:
        (void)HandleCall(CLOSE_DATA_XB, AnyData());
        return;
      case 3:
      case 4:
        Records(arg);
        return;
      case 5: {
        uint32_t which = arg % 3;
        // Bit 0x10000 allows duplicates, the low part is 1 to 3, and the last argument is 512,
        // 1024 or 2048.
        CreateIndex(kIndexNames[which], kExpressions[in_->Small(8)], AnyData(),
                    (in_->Small(2) ? 0x10000u : 0u) | (1 + in_->Small(3)), 512u << in_->Small(3));
        return;
      }
      case 6: {
        uint32_t which = arg % 3;
        // The data slot is drawn anew for the open, so an index may be opened over a file it was
        // not built from, or over handle 0.
        if (index_[which] != 0) (void)HandleCall(CLOSE_INDEX_XB, index_[which]);
        index_[which] = 0;
        (void)OpenIndex(kIndexNames[which], data_[in_->Small(2)], &index_[which]);
        return;
      }
      case 7:
        (void)HandleCall(CLOSE_INDEX_XB, AnyIndex());
        return;
      case 8:
      case 9:
        Keys(arg);
        return;
      case 10:
        List(INSERT_XB);
        return;
      case 11:
        List(UPDATE_XB);
        return;
      case 12: {
        AP packs[2] = {AP{REINDEX_XB, 0, AnyIndex(), 0, nullptr, nullptr, nullptr},
                       AP{REINDEX_XB, 0, AnyIndex(), 0, nullptr, nullptr, nullptr}};
        // With bit 0 clear the second pack stays out of the list, though its handle has already
        // used input. Both packs may name the same index.
        if (arg & 1) packs[0].nextFlag = &packs[1];
        int32_t rc = MARLIX(packs);
        if (rc < -2 || rc > 2) __builtin_trap();
        return;
      }
      case 13:
        Locks(arg);
        return;
      case 14:
        Memos(arg);
        return;
      case 15:
        Dos(arg);
        return;
      case 16:
        Headers(arg);
        return;
      case 17:
        Stat();
        return;
      case 18:
        SystemVariable();
        return;
      default: {
        CP cp{BACKUP_FILE_XB, 0, static_cast<int32_t>(arg & 1 ? AnyData() : AnyIndex()), "backup.bak"};
        // Removed first, so each backup starts without a file of that name.
        RemoveFile("backup.bak");
        RequirePlausibleCode(MARLIX(&cp), cp.func);
        return;
      }
    }
  }

  Input *in_;
  uint32_t data_[2] = {0, 0};
  uint32_t index_[3] = {0, 0, 0};
  uint32_t dos_ = 0;
};

void RemoveFiles() {
  for (const char *name : kDataNames) {
    RemoveFile(name);
    std::string memo(name);
    // Swaps the three-letter extension, so a.dbf also removes a.dbt, the memo file beside it.
    memo.replace(memo.size() - 3, 3, "dbt");
    RemoveFile(memo);
  }
  for (const char *name : kIndexNames) RemoveFile(name);
  RemoveFile("backup.bak");
}

}  // namespace
}  // namespace marlix::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace marlix::fuzz;
  EnterScratchDirectory();
  // Leftovers of an earlier input would make the result depend on more than these bytes.
  RemoveFiles();
  {
    // The inner block ends the session before the files are removed below.
    EngineSession session;
    // This return skips the final clean-up; the removal at the start of the next input makes up
    // for it.
    if (!session.ok()) return 0;
    Input in(data, size);
    Program(&in).Run();
  }
  RemoveFiles();
  return 0;
}

// The name table: entry 0 is the termination exit, entry n belongs to
// function code n - 1.  Codes without a name are not registered; SetDVMon is
// registered but has no handler, so calling it fails with error 40.
#include <array>
#include <cstddef>

#include "rexx/handlers.h"
#include "rexx/plugin.h"

namespace marlix::rexx {
namespace {

// The termination exit has its own export; the entry only carries the name.
int32_t NoHandler(uint32_t) { return 0; }

template <size_t N>
constexpr NameEntry Named(const char (&name)[N], Handler handler) {
  static_assert(N <= 20, "a name table entry holds at most 19 characters and its terminator");
  char padded[20] = {};
  for (size_t i = 0; i < N; ++i) padded[i] = name[i];
  NameEntry entry{};
  for (int i = 0; i < 20; ++i) entry.name[i] = padded[i];
  entry.handler = handler;
  return entry;
}

constexpr std::array<NameEntry, kNameTableSize> BuildTable() {
  std::array<NameEntry, kNameTableSize> table{};
  auto at = [&table](uint32_t code, NameEntry entry) { table[code + 1] = entry; };
  table[0] = Named("RexxExit", NoHandler);
  at(INIT_XB, Named("Init", HandleInit));
  at(EXIT_XB, Named("Exit", HandleExit));
  at(MEMORY_XB, Named("Memory", HandleMemory));
  at(BACKUP_FILE_XB, Named("BackupFile", HandleCopyPack));
  at(STAT_HANDLE_XB, Named("StatHandle", HandleStatHandle));
  at(GET_ERROR_CLASS_XB, Named("GetErrorClass", HandleGetErrorClass));
  at(QUERY_SYSVARS_XB, Named("QuerySysVars", HandleQuerySet));
  at(SET_SYSVARS_XB, Named("SetSysVars", HandleQuerySet));
  at(SET_DVMON_XB, Named("SetDVMon", nullptr));
  at(QUERY_VECTORS_XB, Named("QueryVectors", HandleQuerySet));
  at(SET_VECTORS_XB, Named("SetVectors", HandleQuerySet));
  at(CREATE_DATA_XB, Named("CreateData", HandleCreateData));
  at(OPEN_DATA_XB, Named("OpenData", HandleOpen));
  at(CLOSE_DATA_XB, Named("CloseData", HandleHandlePack));
  at(STAT_DATA_XB, Named("StatData", HandleStatData));
  at(READ_DATA_HEADER_XB, Named("ReadDataHeader", HandleHandlePack));
  at(FLUSH_DATA_HEADER_XB, Named("FlushDataHeader", HandleHandlePack));
  at(COPY_DATA_HEADER_XB, Named("CopyDataHeader", HandleCopyPack));
  at(ZAP_DATA_HEADER_XB, Named("ZapDataHeader", HandleHandlePack));
  at(CREATE_INDEX_XB, Named("CreateIndex", HandleCreateIndex));
  at(OPEN_INDEX_XB, Named("OpenIndex", HandleOpen));
  at(CLOSE_INDEX_XB, Named("CloseIndex", HandleHandlePack));
  at(STAT_INDEX_XB, Named("StatIndex", HandleStatIndex));
  at(READ_INDEX_HEADER_XB, Named("ReadIndexHeader", HandleHandlePack));
  at(FLUSH_INDEX_HEADER_XB, Named("FlushIndexHeader", HandleHandlePack));
  at(COPY_INDEX_HEADER_XB, Named("CopyIndexHeader", HandleCopyPack));
  at(ZAP_INDEX_HEADER_XB, Named("ZapIndexHeader", HandleHandlePack));
  at(GET_DESCRIPTOR_XB, Named("GetDescriptor", HandleGetDescriptor));
  at(GET_RECORD_XB, Named("GetRecord", HandleRecord));
  at(ADD_RECORD_XB, Named("AddRecord", HandleRecord));
  at(UPDATE_RECORD_XB, Named("UpdateRecord", HandleRecord));
  at(DELETE_RECORD_XB, Named("DeleteRecord", HandleRecordNumber));
  at(UNDELETE_RECORD_XB, Named("UndeleteRecord", HandleRecordNumber));
  at(DEBUMP_RECORD_XB, Named("DebumpRecord", HandleRecordNumber));
  at(PACK_RECORDS_XB, Named("PackRecords", HandleRecordNumber));
  at(GET_MEMO_SIZE_XB, Named("GetMemoSize", HandleMemo));
  at(GET_MEMO_XB, Named("GetMemo", HandleMemo));
  at(ADD_MEMO_XB, Named("AddMemo", HandleMemo));
  at(UPDATE_MEMO_XB, Named("UpdateMemo", HandleMemo));
  at(DELETE_MEMO_XB, Named("DeleteMemo", HandleMemo));
  at(MEMO_BYPASS_XB, Named("MemoBypass", HandleMemo));
  at(FIRST_KEY_XB, Named("FirstKey", HandleKey));
  at(EQUAL_KEY_XB, Named("EqualKey", HandleKey));
  at(NEXT_KEY_XB, Named("NextKey", HandleKey));
  at(PREV_KEY_XB, Named("PrevKey", HandleKey));
  at(LAST_KEY_XB, Named("LastKey", HandleKey));
  at(STORE_KEY_XB, Named("StoreKey", HandleKey));
  at(DELETE_KEY_XB, Named("DeleteKey", HandleKey));
  at(BUILD_KEY_XB, Named("BuildKey", HandleKey));
  at(GET_CURRENT_KEY_XB, Named("GetCurrentKey", HandleKey));
  at(GET_KEY_FOR_RECORD_XB, Named("GetKeyForRecord", HandleKey));
  at(GET_FIRST_XB, Named("GetFirst", HandleKeyRecord));
  at(GET_EQUAL_XB, Named("GetEqual", HandleKeyRecord));
  at(GET_NEXT_XB, Named("GetNext", HandleKeyRecord));
  at(GET_PREV_XB, Named("GetPrev", HandleKeyRecord));
  at(GET_LAST_XB, Named("GetLast", HandleKeyRecord));
  at(INSERT_XB, Named("Insert", HandleTransactionList));
  at(UPDATE_XB, Named("Update", HandleTransactionList));
  at(REINDEX_XB, Named("Reindex", HandleTransactionList));
  at(LOCK_XB, Named("Lock", HandleLockList));
  at(UNLOCK_XB, Named("Unlock", HandleLockList));
  at(LOCK_INDEX_XB, Named("LockIndex", HandleLockPack));
  at(UNLOCK_INDEX_XB, Named("UnlockIndex", HandleLockPack));
  at(LOCK_DATA_XB, Named("LockData", HandleLockPack));
  at(UNLOCK_DATA_XB, Named("UnlockData", HandleLockPack));
  at(CHECK_REMOTE_XB, Named("CheckRemote", HandleCheckRemote));
  at(RELOCK_XB, Named("Relock", HandleLockList));
  at(RELOCK_INDEX_XB, Named("RelockIndex", HandleLockPack));
  at(RELOCK_DATA_XB, Named("RelockData", HandleLockPack));
  at(DELETE_FILE_DOS_XB, Named("DeleteFileDos", HandleDosFile));
  at(RENAME_FILE_DOS_XB, Named("RenameFileDos", HandleDosFile));
  at(CREATE_FILE_DOS_XB, Named("CreateFileDos", HandleDosFile));
  at(OPEN_FILE_DOS_XB, Named("OpenFileDos", HandleDosFile));
  at(SEEK_FILE_DOS_XB, Named("SeekFileDos", HandleDosFile));
  at(READ_FILE_DOS_XB, Named("ReadFileDos", HandleDosFile));
  at(WRITE_FILE_DOS_XB, Named("WriteFileDos", HandleDosFile));
  at(CLOSE_FILE_DOS_XB, Named("CloseFileDos", HandleDosFile));
  at(ACCESS_FILE_DOS_XB, Named("AccessFileDos", HandleDosFile));
  at(EXPAND_FILE_DOS_XB, Named("ExpandFileDos", HandleDosFile));
  at(MAKE_DIR_DOS_XB, Named("MakeDirDos", HandleDosFile));
  at(COMMIT_FILE_DOS_XB, Named("CommitFileDos", HandleDosFile));
  at(EQUAL_OR_GREATER_KEY_XB, Named("EqualOrGreaterKey", HandleKey));
  at(EQUAL_OR_LESSER_KEY_XB, Named("EqualOrLesserKey", HandleKey));
  at(GET_EQUAL_OR_GREATER_XB, Named("GetEqualOrGreater", HandleKeyRecord));
  at(GET_EQUAL_OR_LESSER_XB, Named("GetEqualOrLesser", HandleKeyRecord));
  return table;
}

constexpr std::array<NameEntry, kNameTableSize> kTable = BuildTable();

constexpr uint32_t CountNamed() {
  uint32_t count = 0;
  for (uint32_t i = 1; i < kNameTableSize; ++i) count += kTable[i].name[0] != 0;
  return count;
}
static_assert(CountNamed() == 85, "85 function codes have a REXX name");

char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

const NameEntry *NameTable() { return kTable.data(); }

int32_t FindEntry(const char *name) {
  for (uint32_t index = 1; index < kNameTableSize; ++index) {
    const char *entry = kTable[index].name;
    if (entry[0] == 0) continue;
    // Equal up to a zero byte that ends both at the same place, within the
    // entry's 20 characters.
    for (int i = 0; i < 20; ++i) {
      if (UpperAscii(entry[i]) != UpperAscii(name[i])) break;
      if (entry[i] == 0) return static_cast<int32_t>(index);
    }
  }
  return -1;
}

}  // namespace marlix::rexx

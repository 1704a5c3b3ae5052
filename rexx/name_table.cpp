// The name table: entry 0 is the termination exit, entry n belongs to
// function code n - 1 and carries that function's name from the engine's
// function list.  Codes without a name are not registered; SetDVMon is
// registered but has no handler, so calling it fails with error 40.
#include <array>
#include <cstddef>

#include "engine/api/function_list.h"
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

// The marshalling handler of each function: how its pack travels between
// the script's variables and MARLIX.  Null: registered without a handler.
constexpr Handler MarshalFor(uint32_t code) {
  switch (code) {
    case INIT_XB:
      return HandleInit;
    case EXIT_XB:
      return HandleExit;
    case MEMORY_XB:
      return HandleMemory;
    case BACKUP_FILE_XB:
    case COPY_DATA_HEADER_XB:
    case COPY_INDEX_HEADER_XB:
      return HandleCopyPack;
    case STAT_HANDLE_XB:
      return HandleStatHandle;
    case GET_ERROR_CLASS_XB:
      return HandleGetErrorClass;
    case QUERY_SYSVARS_XB:
    case SET_SYSVARS_XB:
    case QUERY_VECTORS_XB:
    case SET_VECTORS_XB:
      return HandleQuerySet;
    case CREATE_DATA_XB:
      return HandleCreateData;
    case OPEN_DATA_XB:
    case OPEN_INDEX_XB:
      return HandleOpen;
    case CLOSE_DATA_XB:
    case READ_DATA_HEADER_XB:
    case FLUSH_DATA_HEADER_XB:
    case ZAP_DATA_HEADER_XB:
    case CLOSE_INDEX_XB:
    case READ_INDEX_HEADER_XB:
    case FLUSH_INDEX_HEADER_XB:
    case ZAP_INDEX_HEADER_XB:
      return HandleHandlePack;
    case STAT_DATA_XB:
      return HandleStatData;
    case CREATE_INDEX_XB:
      return HandleCreateIndex;
    case STAT_INDEX_XB:
      return HandleStatIndex;
    case GET_DESCRIPTOR_XB:
      return HandleGetDescriptor;
    case GET_RECORD_XB:
    case ADD_RECORD_XB:
    case UPDATE_RECORD_XB:
      return HandleRecord;
    case DELETE_RECORD_XB:
    case UNDELETE_RECORD_XB:
    case DEBUMP_RECORD_XB:
    case PACK_RECORDS_XB:
      return HandleRecordNumber;
    case GET_MEMO_SIZE_XB:
    case GET_MEMO_XB:
    case ADD_MEMO_XB:
    case UPDATE_MEMO_XB:
    case DELETE_MEMO_XB:
    case MEMO_BYPASS_XB:
      return HandleMemo;
    case FIRST_KEY_XB:
    case EQUAL_KEY_XB:
    case NEXT_KEY_XB:
    case PREV_KEY_XB:
    case LAST_KEY_XB:
    case STORE_KEY_XB:
    case DELETE_KEY_XB:
    case BUILD_KEY_XB:
    case GET_CURRENT_KEY_XB:
    case GET_KEY_FOR_RECORD_XB:
    case EQUAL_OR_GREATER_KEY_XB:
    case EQUAL_OR_LESSER_KEY_XB:
      return HandleKey;
    case GET_FIRST_XB:
    case GET_EQUAL_XB:
    case GET_NEXT_XB:
    case GET_PREV_XB:
    case GET_LAST_XB:
    case GET_EQUAL_OR_GREATER_XB:
    case GET_EQUAL_OR_LESSER_XB:
      return HandleKeyRecord;
    case INSERT_XB:
    case UPDATE_XB:
    case REINDEX_XB:
      return HandleTransactionList;
    case LOCK_XB:
    case UNLOCK_XB:
    case RELOCK_XB:
      return HandleLockList;
    case LOCK_INDEX_XB:
    case UNLOCK_INDEX_XB:
    case LOCK_DATA_XB:
    case UNLOCK_DATA_XB:
    case RELOCK_INDEX_XB:
    case RELOCK_DATA_XB:
      return HandleLockPack;
    case CHECK_REMOTE_XB:
      return HandleCheckRemote;
    case DELETE_FILE_DOS_XB:
    case RENAME_FILE_DOS_XB:
    case CREATE_FILE_DOS_XB:
    case OPEN_FILE_DOS_XB:
    case SEEK_FILE_DOS_XB:
    case READ_FILE_DOS_XB:
    case WRITE_FILE_DOS_XB:
    case CLOSE_FILE_DOS_XB:
    case ACCESS_FILE_DOS_XB:
    case EXPAND_FILE_DOS_XB:
    case MAKE_DIR_DOS_XB:
    case COMMIT_FILE_DOS_XB:
      return HandleDosFile;
    default:
      return nullptr;
  }
}

constexpr std::array<NameEntry, kNameTableSize> BuildTable() {
  std::array<NameEntry, kNameTableSize> table{};
  table[0] = Named("RexxExit", NoHandler);
#define MARLIX_REXX_ENTRY(code, name, serialised) table[(code) + 1] = Named(#name, MarshalFor(code));
  MARLIX_FUNCTIONS(MARLIX_REXX_ENTRY)
#undef MARLIX_REXX_ENTRY
  return table;
}

constexpr std::array<NameEntry, kNameTableSize> kTable = BuildTable();

constexpr uint32_t CountNamed() {
  uint32_t count = 0;
  for (uint32_t i = 1; i < kNameTableSize; ++i) count += kTable[i].name[0] != 0;
  return count;
}
static_assert(CountNamed() == kFunctionCount, "every function code has a REXX name");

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

// One handler per assigned function code.  A handler is a thin adapter:
// it reads its pack, calls the operation of its subsystem, writes the pack's
// output fields and returns 0 or the error code (the entry point has already
// cleared stat and takes care of the mutex).  List functions return the
// position of the failing pack as the entry point's result.
#pragma once

#include <cstdint>

namespace marlix::handlers {

int32_t Init(void *pack);  // 1 INIT_XB
int32_t Exit(void *pack);  // 2 EXIT_XB
int32_t Memory(void *pack);  // 4 MEMORY_XB
int32_t BackupFile(void *pack);  // 6 BACKUP_FILE_XB
int32_t StatHandle(void *pack);  // 7 STAT_HANDLE_XB
int32_t GetErrorClass(void *pack);  // 8 GET_ERROR_CLASS_XB
int32_t QuerySysVars(void *pack);  // 10 QUERY_SYSVARS_XB
int32_t SetSysVars(void *pack);  // 11 SET_SYSVARS_XB
int32_t SetDVMon(void *pack);  // 12 SET_DVMON_XB
int32_t QueryVectors(void *pack);  // 13 QUERY_VECTORS_XB
int32_t SetVectors(void *pack);  // 14 SET_VECTORS_XB
int32_t CreateData(void *pack);  // 20 CREATE_DATA_XB
int32_t OpenData(void *pack);  // 21 OPEN_DATA_XB
int32_t CloseData(void *pack);  // 22 CLOSE_DATA_XB
int32_t StatData(void *pack);  // 23 STAT_DATA_XB
int32_t ReadDataHeader(void *pack);  // 24 READ_DATA_HEADER_XB
int32_t FlushDataHeader(void *pack);  // 25 FLUSH_DATA_HEADER_XB
int32_t CopyDataHeader(void *pack);  // 26 COPY_DATA_HEADER_XB
int32_t ZapDataHeader(void *pack);  // 27 ZAP_DATA_HEADER_XB
int32_t CreateIndex(void *pack);  // 30 CREATE_INDEX_XB
int32_t OpenIndex(void *pack);  // 31 OPEN_INDEX_XB
int32_t CloseIndex(void *pack);  // 32 CLOSE_INDEX_XB
int32_t StatIndex(void *pack);  // 33 STAT_INDEX_XB
int32_t ReadIndexHeader(void *pack);  // 34 READ_INDEX_HEADER_XB
int32_t FlushIndexHeader(void *pack);  // 35 FLUSH_INDEX_HEADER_XB
int32_t CopyIndexHeader(void *pack);  // 36 COPY_INDEX_HEADER_XB
int32_t ZapIndexHeader(void *pack);  // 37 ZAP_INDEX_HEADER_XB
int32_t GetDescriptor(void *pack);  // 40 GET_DESCRIPTOR_XB
int32_t GetRecord(void *pack);  // 41 GET_RECORD_XB
int32_t AddRecord(void *pack);  // 42 ADD_RECORD_XB
int32_t UpdateRecord(void *pack);  // 43 UPDATE_RECORD_XB
int32_t DeleteRecord(void *pack);  // 44 DELETE_RECORD_XB
int32_t UndeleteRecord(void *pack);  // 45 UNDELETE_RECORD_XB
int32_t DebumpRecord(void *pack);  // 46 DEBUMP_RECORD_XB
int32_t PackRecords(void *pack);  // 47 PACK_RECORDS_XB
int32_t GetMemoSize(void *pack);  // 50 GET_MEMO_SIZE_XB
int32_t GetMemo(void *pack);  // 51 GET_MEMO_XB
int32_t AddMemo(void *pack);  // 52 ADD_MEMO_XB
int32_t UpdateMemo(void *pack);  // 53 UPDATE_MEMO_XB
int32_t DeleteMemo(void *pack);  // 54 DELETE_MEMO_XB
int32_t MemoBypass(void *pack);  // 59 MEMO_BYPASS_XB
int32_t FirstKey(void *pack);  // 60 FIRST_KEY_XB
int32_t EqualKey(void *pack);  // 61 EQUAL_KEY_XB
int32_t NextKey(void *pack);  // 62 NEXT_KEY_XB
int32_t PrevKey(void *pack);  // 63 PREV_KEY_XB
int32_t LastKey(void *pack);  // 64 LAST_KEY_XB
int32_t StoreKey(void *pack);  // 65 STORE_KEY_XB
int32_t DeleteKey(void *pack);  // 66 DELETE_KEY_XB
int32_t BuildKey(void *pack);  // 67 BUILD_KEY_XB
int32_t GetCurrentKey(void *pack);  // 68 GET_CURRENT_KEY_XB
int32_t GetKeyForRecord(void *pack);  // 69 GET_KEY_FOR_RECORD_XB
int32_t GetFirst(void *pack);  // 70 GET_FIRST_XB
int32_t GetEqual(void *pack);  // 71 GET_EQUAL_XB
int32_t GetNext(void *pack);  // 72 GET_NEXT_XB
int32_t GetPrev(void *pack);  // 73 GET_PREV_XB
int32_t GetLast(void *pack);  // 74 GET_LAST_XB
int32_t Insert(void *pack);  // 75 INSERT_XB
int32_t Update(void *pack);  // 76 UPDATE_XB
int32_t Reindex(void *pack);  // 77 REINDEX_XB
int32_t Lock(void *pack);  // 80 LOCK_XB
int32_t Unlock(void *pack);  // 81 UNLOCK_XB
int32_t LockIndex(void *pack);  // 82 LOCK_INDEX_XB
int32_t UnlockIndex(void *pack);  // 83 UNLOCK_INDEX_XB
int32_t LockData(void *pack);  // 84 LOCK_DATA_XB
int32_t UnlockData(void *pack);  // 85 UNLOCK_DATA_XB
int32_t CheckRemote(void *pack);  // 86 CHECK_REMOTE_XB
int32_t Relock(void *pack);  // 87 RELOCK_XB
int32_t RelockIndex(void *pack);  // 88 RELOCK_INDEX_XB
int32_t RelockData(void *pack);  // 89 RELOCK_DATA_XB
int32_t DeleteFileDos(void *pack);  // 90 DELETE_FILE_DOS_XB
int32_t RenameFileDos(void *pack);  // 91 RENAME_FILE_DOS_XB
int32_t CreateFileDos(void *pack);  // 92 CREATE_FILE_DOS_XB
int32_t OpenFileDos(void *pack);  // 93 OPEN_FILE_DOS_XB
int32_t SeekFileDos(void *pack);  // 94 SEEK_FILE_DOS_XB
int32_t ReadFileDos(void *pack);  // 95 READ_FILE_DOS_XB
int32_t WriteFileDos(void *pack);  // 96 WRITE_FILE_DOS_XB
int32_t CloseFileDos(void *pack);  // 97 CLOSE_FILE_DOS_XB
int32_t AccessFileDos(void *pack);  // 98 ACCESS_FILE_DOS_XB
int32_t ExpandFileDos(void *pack);  // 99 EXPAND_FILE_DOS_XB
int32_t MakeDirDos(void *pack);  // 100 MAKE_DIR_DOS_XB
int32_t CommitFileDos(void *pack);  // 101 COMMIT_FILE_DOS_XB
int32_t EqualOrGreaterKey(void *pack);  // 110 EQUAL_OR_GREATER_KEY_XB
int32_t EqualOrLesserKey(void *pack);  // 111 EQUAL_OR_LESSER_KEY_XB
int32_t GetEqualOrGreater(void *pack);  // 112 GET_EQUAL_OR_GREATER_XB
int32_t GetEqualOrLesser(void *pack);  // 113 GET_EQUAL_OR_LESSER_XB

}  // namespace marlix::handlers

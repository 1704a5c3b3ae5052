// The handlers of the mlx_ functions, one per family of functions that share
// a pack.  Each reads its inputs from the script's mlx_ variables, calls
// MARLIX for `code`, and sets the outputs (see the tables at the top of each
// marshal_*.cpp).  Each returns the REXX result; on the common failure path
// the failure flag is set and the return value is not used.
#pragma once

#include <cstdint>

namespace marlix::rexx {

// System functions (marshal_system.cpp).
int32_t HandleInit(uint32_t code);
int32_t HandleExit(uint32_t code);
int32_t HandleMemory(uint32_t code);
int32_t HandleCopyPack(uint32_t code);  // BackupFile, CopyDataHeader, CopyIndexHeader
int32_t HandleStatHandle(uint32_t code);
int32_t HandleGetErrorClass(uint32_t code);
int32_t HandleQuerySet(uint32_t code);  // QuerySysVars, SetSysVars, QueryVectors, SetVectors

// Data-file and index-file functions (marshal_files.cpp).
int32_t HandleCreateData(uint32_t code);
int32_t HandleOpen(uint32_t code);        // OpenData, OpenIndex
int32_t HandleHandlePack(uint32_t code);  // close, read, flush and zap of headers
int32_t HandleStatData(uint32_t code);
int32_t HandleStatIndex(uint32_t code);
int32_t HandleCreateIndex(uint32_t code);
int32_t HandleGetDescriptor(uint32_t code);

// Record and memo functions (marshal_records.cpp).
int32_t HandleRecord(uint32_t code);        // GetRecord, AddRecord, UpdateRecord
int32_t HandleRecordNumber(uint32_t code);  // DeleteRecord, UndeleteRecord, DebumpRecord, PackRecords
int32_t HandleMemo(uint32_t code);          // the memo functions

// Key and key-and-record functions (marshal_keys.cpp).
int32_t HandleKey(uint32_t code);
int32_t HandleKeyRecord(uint32_t code);

// Transaction lists, lock lists, single locks, CheckRemote (marshal_lists.cpp).
int32_t HandleTransactionList(uint32_t code);  // Insert, Update, Reindex
int32_t HandleLockList(uint32_t code);         // Lock, Unlock, Relock
int32_t HandleLockPack(uint32_t code);         // LockIndex ... RelockData
int32_t HandleCheckRemote(uint32_t code);

// DOS-style file functions (marshal_dos.cpp).
int32_t HandleDosFile(uint32_t code);

}  // namespace marlix::rexx

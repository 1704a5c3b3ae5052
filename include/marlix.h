/*
 * marlix.h - the public interface of the Marlix engine.
 *
 * One entry point, MARLIX, takes the address of a parameter pack whose first
 * two 32-bit fields are the function code (func) and the status (stat).  This
 * header declares the entry point, the function codes, every pack, the error
 * codes, the system-variable and vector numbers and the routine types that an
 * application may install.  It is C99 and C++ compatible.
 *
 * Pack layout: every numeric field is 32 bits; pointer fields are native
 * pointers with natural alignment.  With -m32 the offsets are the classic
 * 32-bit ones; on x86-64 they follow from the widths (an AP is 40 bytes).
 * Not addresses, so 32-bit on every build: FD.fieldDA, the status packs'
 * morePtr word, SIP.fileID and MP.memory.  A nextFlag of -1 is the all-ones
 * pointer value (MARLIX_BAD_LINK).
 */
/* The public C headers keep their own hand-aligned layout (4-space C style,
 * aligned tables), which docs/make_reference.py reads: not formatted. */
/* clang-format off */
#ifndef MARLIX_H
#define MARLIX_H

#include <stdint.h>

#include "marlix_error_list.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define MARLIX_API
#elif defined(__GNUC__)
#define MARLIX_API __attribute__((visibility("default")))
#else
#define MARLIX_API
#endif

/* Calling conventions.  On 32-bit Windows the entry point and the routines
 * installed in system variables 1 to 21 (compare, key build, key-expression
 * compiler) remove their own arguments (__stdcall); replacement services are
 * called with the caller removing them (__cdecl).  Elsewhere the platform's
 * one convention holds and the macros are empty. */
#if defined(_WIN32)
#define MARLIX_ENTRY __stdcall
#define MARLIX_CALLBACK __stdcall
#define MARLIX_SERVICE __cdecl
#else
#define MARLIX_ENTRY
#define MARLIX_CALLBACK
#define MARLIX_SERVICE
#endif

/* The entry point: returns 0, an error code, or a list position. */
MARLIX_API int32_t MARLIX_ENTRY MARLIX(void *pack);

/* Engine version reported by Init (major * 1000 + minor) and platform code
 * (versionOS): MARLIX_PLATFORM is the code of the build in hand. */
#define MARLIX_VERSION 2503
#define MARLIX_PLATFORM_WINDOWS 5
#define MARLIX_PLATFORM_LINUX 6
#if defined(_WIN32)
#define MARLIX_PLATFORM MARLIX_PLATFORM_WINDOWS
#else
#define MARLIX_PLATFORM MARLIX_PLATFORM_LINUX
#endif

/* ------------------------------------------------------------------ */
/* Function codes                                                      */
/* ------------------------------------------------------------------ */
/* Put the code in the pack's func field and pass the pack to MARLIX.  The
 * block above each code names its pack, the fields the call reads and the
 * fields it writes (the others are left as they are), what it returns and
 * the result codes it can give.  Common to all, and not repeated below:
 *  - MARLIX returns 0 or a result code and leaves the same value in stat;
 *    the list functions (Insert, Update, Reindex, Lock, Unlock, Relock)
 *    return the position of the failing pack instead, the code being in
 *    that pack's stat.  Output fields are written only on success unless a
 *    block says otherwise.
 *  - Before Init every code but Init gives 8302; 0 or an unassigned code
 *    gives 8300.  Calls marked "serialised: no" run without the engine
 *    mutex; every other call waits for it at most SYSVAR_MUTEX_WAIT
 *    milliseconds and otherwise gives 640 (or 105 when the thread that held
 *    it ended), stat then left as it was.
 *  - A handle the engine did not give out gives 8306; a data-file handle
 *    where an index handle is wanted, or the reverse, 8308.
 *  - Operating-system failures come back as their own numbers, below 8192
 *    (2 file not found, 5 access denied, 32 sharing violation, 33 lock
 *    violation, 38 file too short, 39 disk full, 80 file exists, ...).
 * The reference in docs/reference.md is made from these blocks. */
enum {
    /* Init: start the engine; call once before anything else.
     *   Pack:    IP
     *   Reads:   JFTsize (file handles the program wants to hold open; 0 is fine)
     *   Writes:  versionDOS (operating-system version, major * 100 + minor),
     *            versionMarlix (MARLIX_VERSION), versionOS (MARLIX_PLATFORM_LINUX),
     *            exitPtr (the exit routine, which does what Exit does)
     *   Result:  0
     *   Codes:   8303, 8
     * Init puts every settable system variable back to its default, also when
     * it then fails with 8303 because the engine is already running.  The
     * vectors keep what SetVectors put there, so replacement services may be
     * installed before Init. */
    INIT_XB = 1,
    /* Exit: close every open file (writing changed headers), delete a
     * rebuild's left-over work file, free the engine's memory.
     *   Pack:    EP
     *   Reads:   -
     *   Writes:  -
     *   Result:  0; errors on the way are ignored.  From inside a callback of a
     *            running operation (a progress or compare routine) it is refused
     *   Codes:   8317
     * After Exit only Init and SetVectors are accepted.  A program calls Exit
     * (or exitPtr) before it ends; files left open are closed then. */
    EXIT_XB = 2,
    /* Memory: how much memory the system has available.
     *   Pack:    MP
     *   Reads:   -
     *   Writes:  memory (bytes, at most 0xFFFFFFFF)
     *   Result:  0
     *   Codes:   -
     * Serialised: no. */
    MEMORY_XB = 4,
    /* BackupFile: copy an open data file (with its memo file) or index file
     * into a new file while it stays open.
     *   Pack:    CP
     *   Reads:   handle (data or index file; minus a data-file handle copies it
     *            without its memo file), filename (the new file; must not exist)
     *   Writes:  -
     *   Result:  0
     *   Codes:   8306, 8403, 80, 38, 39
     * A changed header is written first, so the copy holds what the engine
     * holds.  The memo copy's name is filename with the extension "._" and
     * the last two letters of the memo extension: SAVE.DBF gives SAVE._BT. */
    BACKUP_FILE_XB = 6,
    /* StatHandle: what kind of file a handle is.
     *   Pack:    SHP
     *   Reads:   handle
     *   Writes:  ID (MLX_ID_DATA_FILE, MLX_ID_INDEX_FILE, or MLX_ID_NOT_OURS)
     *   Result:  0
     *   Codes:   -
     * Serialised: no. */
    STAT_HANDLE_XB = 7,
    /* GetErrorClass: the system's classification of a code.
     *   Pack:    XEP
     *   Reads:   stat (the code to classify: the one call whose stat is an input)
     *   Writes:  errClass, action, location (0 on Linux), stat (keeps the code)
     *   Result:  0
     *   Codes:   -
     * Serialised: no.  For a message use marlix_error_text() (marlix_errors.h). */
    GET_ERROR_CLASS_XB = 8,
    /* QuerySysVars: read a system variable (the SYSVAR_ items).
     *   Pack:    QSP
     *   Reads:   item
     *   Writes:  itemValue
     *   Result:  0
     *   Codes:   8314
     * Serialised: no. */
    QUERY_SYSVARS_XB = 10,
    /* SetSysVars: change a system variable (the SYSVAR_ items).
     *   Pack:    QSP
     *   Reads:   item, itemValue (the new value)
     *   Writes:  itemValue (the previous value)
     *   Result:  0
     *   Codes:   8314, 8315
     * Item 39 keeps only its low three bytes.  Init restores the defaults. */
    SET_SYSVARS_XB = 11,
    /* SetDVMon: accepted and does nothing.
     *   Pack:    EP
     *   Reads:   -
     *   Writes:  -
     *   Result:  0
     *   Codes:   -
     */
    SET_DVMON_XB = 12,
    /* QueryVectors: read an operating-system service slot (the VECTOR_ items).
     *   Pack:    QSP
     *   Reads:   item
     *   Writes:  itemValue (the installed routine, 0 = the built-in one)
     *   Result:  0
     *   Codes:   8314
     * Serialised: no. */
    QUERY_VECTORS_XB = 13,
    /* SetVectors: install a replacement for an operating-system service.
     *   Pack:    QSP
     *   Reads:   item, itemValue (a routine of the slot's Marlix...Fn type, 0 = built-in)
     *   Writes:  itemValue (the previous entry)
     *   Result:  0
     *   Codes:   8314
     * Also accepted before Init and after Exit.  The engine does not check
     * the routine: it must have the slot's type. */
    SET_VECTORS_XB = 14,
    /* CreateData: create a data file (and its memo file when fileID asks for
     * one).  The file is left closed: open it with OpenData.
     *   Pack:    CDP
     *   Reads:   filename, noFields (1 to 1024), fieldListPtr (noFields FDs: fieldName,
     *            fieldType, fieldLen or altFieldLength, fieldDC), fileID (MLX_DBF_III,
     *            MLX_DBF_IV_MEMO, ...)
     *   Writes:  the FD array: each fieldName is upper-cased and zero-padded in place
     *   Result:  0
     *   Codes:   8605, 8602, 8603, 8611, 8703, 8535, 80, 39
     * An existing file is never replaced (80).  The record length is 1 (the
     * tag byte) plus the field lengths; types and contents are not checked. */
    CREATE_DATA_XB = 20,
    /* OpenData: open a data file, and its memo file when it has one.
     *   Pack:    OP
     *   Reads:   filename, asMode (MLX_OPEN_READ_WRITE | MLX_DENY_NONE, ...;
     *            MLX_OPEN_KEEP_FIELD_NAMES keeps the names' case)
     *   Writes:  handle (pass it to every later call on the file)
     *   Result:  0; 8701 is a warning: handle is valid, but the memo file
     *            did not open (use the records, or close the file)
     *   Codes:   8304, 8605, 8701, 8713, 38, 2, 5, 32
     * A file that holds more whole records than its header counts (a program
     * stopped after adding records, before a header write) opens, but refuses
     * every write with 8612 until its count is recovered (`marlix repair`) or
     * ZapDataHeader empties it.
     */
    OPEN_DATA_XB = 21,
    /* CloseData: write the changed header, close the memo file and the file.
     *   Pack:    HP
     *   Reads:   handle
     *   Writes:  -
     *   Result:  0; 8193 to 8199: the file is closed (the handle is gone) but
     *            the header write (+1), the memory release (+2) or the memo
     *            close (+4) failed
     *   Codes:   8193, 8194, 8196, 8317
     */
    CLOSE_DATA_XB = 22,
    /* StatData: the state of an open data file, from memory.
     *   Pack:    SDP
     *   Reads:   handle
     *   Writes:  every other field (see SDP): records, recordLength, fields,
     *            flags (bit 0: header changed, not yet written), progress
     *            (of a running PackRecords), memoHandle, lockCount, ...
     *   Result:  0
     *   Codes:   -
     * Serialised: no (another thread may watch progress). */
    STAT_DATA_XB = 23,
    /* ReadDataHeader: read the record count and date again from the file
     * (and the memo header): how a program sees what another wrote.
     *   Pack:    HP
     *   Reads:   handle
     *   Writes:  -
     *   Result:  0
     *   Codes:   8307, 38
     * Refused while the header in memory has unwritten changes (8307).  The
     * first lock of a file does this by itself. */
    READ_DATA_HEADER_XB = 24,
    /* FlushDataHeader: write a changed header (record count, today's date),
     * put the end-of-file byte behind the last record, commit to disk; also
     * the memo header when it changed.
     *   Pack:    HP
     *   Reads:   handle
     *   Writes:  -
     *   Result:  0 (nothing is written when nothing changed)
     *   Codes:   8606, 39
     */
    FLUSH_DATA_HEADER_XB = 25,
    /* CopyDataHeader: create a new, empty data file with the fields (and
     * memo file) of an open one.
     *   Pack:    CP
     *   Reads:   handle, filename (the new file; must not exist)
     *   Writes:  -
     *   Result:  0
     *   Codes:   80, 8535, 39
     */
    COPY_DATA_HEADER_XB = 26,
    /* ZapDataHeader: remove every record (record count 0, file cut behind
     * the header).  The memo file is left as it is.
     *   Pack:    HP
     *   Reads:   handle
     *   Writes:  -
     *   Result:  0
     *   Codes:   8606, 39
     */
    ZAP_DATA_HEADER_XB = 27,
    /* CreateIndex: create an index file.  The file is left closed: open it
     * with OpenIndex.
     *   Pack:    CIP
     *   Reads:   filename, keyExp (e.g. "SUBSTR(LNAME,1,4)+SUBSTR(SSN,6,4)"), xbLink (an
     *            open data file, or MLX_NO_DATA_FILE), sortFunction (MLX_SORT_...),
     *            codePage, countryCode, collateTable (MLX_SORT_NATIONAL and user
     *            types only; 0 = the system's), nodeSize (MLX_NODE_512, ...)
     *   Writes:  -
     *   Result:  0
     *   Codes:   8523, 8531, 8533, 8534, 8535, 8541, 8542, 8543, 8544, 8545, 8546, 8547, 8548, 80
     * The key length is the sum of the parts' lengths, plus 2 with
     * MLX_SORT_DUPLICATES; without a data file it is taken from
     * MLX_SORT_KEY_LENGTH(n) and the expression text is only stored.  An
     * expression that does not compile creates no file.  An existing file is
     * never replaced (80).  The new index is empty: fill it with Insert, or
     * with Reindex after loading the records. */
    CREATE_INDEX_XB = 30,
    /* OpenIndex: open an index file and tie it to its open data file.
     *   Pack:    OP
     *   Reads:   filename, asMode (as for OpenData), xbLink (the data file's handle,
     *            or MLX_NO_DATA_FILE)
     *   Writes:  handle
     *   Result:  0
     *   Codes:   8304, 8521, 8522, 38, 2, 5, 32
     * The engine cannot tell whether xbLink is the data file the index was
     * built from: that is the program's to get right.
     * An index whose file holds more nodes than its header counts opens, but
     * refuses writes with 8524 until Reindex; an unfinished rebuild is refused
     * with 8525 until a Reindex completes.
     */
    OPEN_INDEX_XB = 31,
    /* CloseIndex: write the changed header and close the index.
     *   Pack:    HP
     *   Reads:   handle
     *   Writes:  -
     *   Result:  0; 8193 to 8195 as for CloseData (the handle is gone)
     *   Codes:   8193, 8194, 8317
     */
    CLOSE_INDEX_XB = 32,
    /* StatIndex: the state of an open index, from memory.
     *   Pack:    SIP
     *   Reads:   handle
     *   Writes:  every other field (see SIP): keys, keyLength, keyExp, sortFunction,
     *            nodeSize, keyRecNo and key (the current key), progress (of a
     *            running Reindex), lockCount, ...
     *   Result:  0
     *   Codes:   -
     * Serialised: no (another thread may watch progress). */
    STAT_INDEX_XB = 33,
    /* ReadIndexHeader: read the index header again from the file; forgets
     * the position (the current key stays).
     *   Pack:    HP
     *   Reads:   handle
     *   Writes:  -
     *   Result:  0
     *   Codes:   8307, 38
     */
    READ_INDEX_HEADER_XB = 34,
    /* FlushIndexHeader: write a changed index header (root, key count, free
     * nodes) and commit the file to disk.
     *   Pack:    HP
     *   Reads:   handle
     *   Writes:  -
     *   Result:  0 (nothing is written when nothing changed)
     *   Codes:   39
     */
    FLUSH_INDEX_HEADER_XB = 35,
    /* CopyIndexHeader: create a new, empty index with the key expression,
     * order, collate table and node size of an open one.
     *   Pack:    CP
     *   Reads:   handle, filename (the new file; must not exist)
     *   Writes:  -
     *   Result:  0
     *   Codes:   8523, 80
     * The expression is compiled again against the linked data file, which
     * must be open; an index without a data file cannot be copied (8523). */
    COPY_INDEX_HEADER_XB = 36,
    /* ZapIndexHeader: remove every key (the file keeps its length; old nodes
     * are reused).
     *   Pack:    HP
     *   Reads:   handle
     *   Writes:  -
     *   Result:  0
     *   Codes:   39
     */
    ZAP_INDEX_HEADER_XB = 37,
    /* GetDescriptor: a field's descriptor and its offset in the record.
     *   Pack:    DP
     *   Reads:   handle, fieldNumber (1 = first field; 0 = look up FD.fieldName, which
     *            must be upper case and zero-padded to 11 bytes)
     *   Writes:  fieldNumber, fieldOffset (from the tag byte: the first field is at 1), FD
     *   Result:  0
     *   Codes:   8604, 8605
     */
    GET_DESCRIPTOR_XB = 40,
    /* GetRecord: read a record by number (deleted ones too: look at the tag byte).
     *   Pack:    AP
     *   Reads:   handle (data file), recNo (1 to the record count), recData
     *   Writes:  the record into recData (tag byte first, record length bytes)
     *   Result:  0
     *   Codes:   8310, 8609, 8606, 8316, 38
     */
    GET_RECORD_XB = 41,
    /* AddRecord: append a record.  Indexes are not touched: use Insert to add
     * a record with its keys.
     *   Pack:    AP
     *   Reads:   handle (data file), recData (the whole image, tag byte MLX_RECORD_LIVE first)
     *   Writes:  recNo (the new record's number)
     *   Result:  0
     *   Codes:   8606, 8316, 8612, 39
     * The header is marked changed and written by the next header write
     * (FlushDataHeader, CloseData, an exclusive unlock). */
    ADD_RECORD_XB = 42,
    /* UpdateRecord: overwrite a record.  Indexes are not touched: use Update
     * to change a record with its keys.
     *   Pack:    AP
     *   Reads:   handle (data file), recNo, recData
     *   Writes:  -
     *   Result:  0
     *   Codes:   8609, 8606, 8316, 8612, 39
     */
    UPDATE_RECORD_XB = 43,
    /* DeleteRecord: mark a record deleted (tag byte MLX_RECORD_DELETED).  It
     * keeps its number and its keys until PackRecords removes it.
     *   Pack:    AP
     *   Reads:   handle (data file), recNo
     *   Writes:  -
     *   Result:  0
     *   Codes:   8609, 8606, 8316, 8612, 39
     */
    DELETE_RECORD_XB = 44,
    /* UndeleteRecord: mark a deleted record live again.
     *   Pack:    AP
     *   Reads:   handle (data file), recNo
     *   Writes:  -
     *   Result:  0
     *   Codes:   8609, 8606, 8316, 8612, 39
     */
    UNDELETE_RECORD_XB = 45,
    /* DebumpRecord: remove the last record from the file for good.
     *   Pack:    AP
     *   Reads:   handle (data file), recNo (must be the last record as the file on
     *            disk counts them)
     *   Writes:  -
     *   Result:  0
     *   Codes:   8609, 8606, 8612, 38, 39
     * Writes the header, re-reads the count from disk, then cuts the record. */
    DEBUMP_RECORD_XB = 46,
    /* PackRecords: remove every deleted record; the others keep their order
     * and are numbered 1, 2, 3 ... again.  Every index of the file is then out
     * of date: rebuild each with Reindex.  Memos of removed records stay in
     * the memo file.
     *   Pack:    HP (or an AP: only handle is read)
     *   Reads:   handle (data file)
     *   Writes:  -
     *   Result:  0
     *   Codes:   8609, 8606, 8316, 8607, 8612, 8317, 38, 39
     * The file is rewritten in place: take a copy first (BackupFile) if a
     * failure part way must not cost data, and lock other programs out.
     * Progress shows in SDP.progress and through SYSVAR_PROGRESS_CALLBACK. */
    PACK_RECORDS_XB = 47,
    /* GetMemoSize: the size of a memo in bytes.
     *   Pack:    MDP
     *   Reads:   dbfHandle, memoNo
     *   Writes:  memoBytes
     *   Result:  0
     *   Codes:   8702, 8706, 8704, 8711, 38
     */
    GET_MEMO_SIZE_XB = 50,
    /* GetMemo: read a memo, whole or a piece of it.
     *   Pack:    MDP
     *   Reads:   dbfHandle, memoNo, memoOffset (first byte wanted, from 0), memoBytes
     *            (bytes wanted), memoData (a buffer of memoBytes bytes)
     *   Writes:  the bytes into memoData, memoBytes (the bytes delivered; fewer
     *            when the memo ends first)
     *   Result:  0
     *   Codes:   8702, 8706, 8704, 8705, 8711, 38
     * No terminating 0 is added. */
    GET_MEMO_XB = 51,
    /* AddMemo: store a new memo; put the number it gets into the record's
     * memo field yourself (the engine never reads or writes memo fields).
     *   Pack:    MDP
     *   Reads:   dbfHandle, memoData, memoBytes (1 or more)
     *   Writes:  memoNo
     *   Result:  0
     *   Codes:   8702, 8709, 8312, 8707, 8708, 8703, 8712, 8714, 8713, 39
     */
    ADD_MEMO_XB = 52,
    /* UpdateMemo: write bytes into a memo (growing it), or shorten it.
     *   Pack:    MDP
     *   Reads:   dbfHandle, memoNo, memoOffset, memoBytes, memoData (the bytes to write
     *            at memoOffset; 0 = shorten the memo to memoBytes bytes)
     *   Writes:  memoNo: a memo that no longer fits its blocks moves and gets a new
     *            number; store it in the record again
     *   Result:  0
     *   Codes:   8702, 8709, 8706, 8704, 8710, 8711, 8712, 38, 39
     */
    UPDATE_MEMO_XB = 53,
    /* DeleteMemo: free a memo's blocks for reuse; clear the record's memo
     * field yourself.
     *   Pack:    MDP
     *   Reads:   dbfHandle, memoNo
     *   Writes:  -
     *   Result:  0
     *   Codes:   8702, 8708, 8704, 8711, 38
     * In the dBASE III and FoxPro layouts the blocks are not reused. */
    DELETE_MEMO_XB = 54,
    /* MemoBypass: direct control of the memo file (MLX_MEMO_CREATE ...).
     *   Pack:    MDP
     *   Reads:   dbfHandle, memoBypass
     *   Writes:  -
     *   Result:  0
     *   Codes:   8300, 8702, 8535, 80, 38
     */
    MEMO_BYPASS_XB = 59,
    /* FirstKey: go to the first key in the index's order.
     *   Pack:    AP
     *   Reads:   handle (index), keyData (a buffer of the key length)
     *   Writes:  keyData (the key), recNo (its record)
     *   Result:  0
     *   Codes:   8311, 8505, 8533, 8525, 38
     */
    FIRST_KEY_XB = 60,
    /* EqualKey: find a key exactly.
     *   Pack:    AP
     *   Reads:   handle (index), keyData (the key sought, all keyLength bytes: a
     *            character part blank-padded to its field length, the enumerator
     *            part of a duplicates index included)
     *   Writes:  recNo (keyData is left as passed)
     *   Result:  0
     *   Codes:   8311, 8501, 8505, 8533, 8525, 38
     * Not found (8501): the position lies between the neighbours, so NextKey
     * gives the next greater key and PrevKey the next smaller one.  To find
     * the first of several equal keys use EqualOrGreaterKey with enumerator
     * 0x0000. */
    EQUAL_KEY_XB = 61,
    /* NextKey: the key after the current position (the first key when there
     * is no position yet).
     *   Pack:    AP
     *   Reads:   handle (index), keyData (with MLX_NAVIGATE_REPOSITION set: the key to
     *            step from, found exactly first when its first byte is not 0)
     *   Writes:  keyData, recNo
     *   Result:  0
     *   Codes:   8311, 8503, 8505, 8501, 8533, 8525, 38
     * At the end (8503) the position stays on the last key. */
    NEXT_KEY_XB = 62,
    /* PrevKey: the key before the current position.
     *   Pack:    AP
     *   Reads:   handle (index), keyData (as for NextKey)
     *   Writes:  keyData, recNo
     *   Result:  0
     *   Codes:   8311, 8504, 8505, 8501, 8510, 8533, 8525, 38
     * At the beginning (8504), or with no position yet, the position goes to
     * the first key and the current key is cleared. */
    PREV_KEY_XB = 63,
    /* LastKey: go to the last key in the index's order.
     *   Pack:    AP
     *   Reads:   handle (index), keyData
     *   Writes:  keyData, recNo
     *   Result:  0
     *   Codes:   8311, 8505, 8533, 8525, 38
     */
    LAST_KEY_XB = 64,
    /* StoreKey: add one key with its record number (an index the program
     * keeps itself; Insert keeps indexes of a data file).
     *   Pack:    AP
     *   Reads:   handle (index), recNo, keyData (all keyLength bytes, enumerator included)
     *   Writes:  - (the stored key becomes the current key)
     *   Result:  0
     *   Codes:   8311, 8502, 8609, 8507, 8533, 8524, 8525, 38, 39
     * StoreKey does not choose an enumerator: on a duplicates index a second
     * equal key with the same enumerator gives 8502 (Insert finds the next free
     * one).  Record number 0 is refused only on an index with a data file. */
    STORE_KEY_XB = 65,
    /* DeleteKey: remove one key.
     *   Pack:    AP
     *   Reads:   handle (index), keyData (the key as stored, enumerator included)
     *   Writes:  -
     *   Result:  0
     *   Codes:   8311, 8501, 8505, 8533, 8524, 8525, 38, 39
     * The record number is not consulted.  On a duplicates index find the
     * stored key (and its enumerator) first with GetKeyForRecord. */
    DELETE_KEY_XB = 66,
    /* BuildKey: make the index's key from a record image.
     *   Pack:    AP
     *   Reads:   handle (index), recData (the record, tag byte first), keyData
     *   Writes:  keyData (the key; enumerator 0x0000 on a duplicates index)
     *   Result:  0; 8610 is a warning: the key is built, but the record's tag byte
     *            is the skip tag (SYSVAR_SKIP_TAG)
     *   Codes:   8532, 8601, 8310, 8311, 8610
     * Character parts are copied as they stand in the record, so they are
     * blank-padded to the field's length; UPPER parts are upper-cased. */
    BUILD_KEY_XB = 67,
    /* GetCurrentKey: the current key and its record, from memory.
     *   Pack:    AP
     *   Reads:   handle (index), keyData
     *   Writes:  keyData, recNo (0 and a zero key when there is none)
     *   Result:  0
     *   Codes:   8311
     */
    GET_CURRENT_KEY_XB = 68,
    /* GetKeyForRecord: the key stored for a record, enumerator included; it
     * becomes the current key.
     *   Pack:    AP
     *   Reads:   handle (index), recNo, recData (that record's image), keyData
     *   Writes:  keyData (recNo is not written)
     *   Result:  0
     *   Codes:   8310, 8311, 8532, 8601, 8501, 8503, 8533, 38
     */
    GET_KEY_FOR_RECORD_XB = 69,
    /* GetFirst: FirstKey, then read its record from the linked data file.
     *   Pack:    AP
     *   Reads:   handle (index), keyData, recData (a buffer of the record length)
     *   Writes:  keyData, recNo, recData
     *   Result:  0
     *   Codes:   8311, 8505, 8306, 8310, 8609, 8525, 38
     * Deleted records are returned like live ones.  When the record read
     * fails, keyData and recNo are set and the position stays on the key. */
    GET_FIRST_XB = 70,
    /* GetEqual: EqualKey, then read its record.
     *   Pack:    AP
     *   Reads:   handle (index), keyData (the key sought), recData
     *   Writes:  recNo, recData (keyData is left as passed)
     *   Result:  0
     *   Codes:   8311, 8501, 8505, 8306, 8310, 8609, 8525, 38
     */
    GET_EQUAL_XB = 71,
    /* GetNext: NextKey, then read its record.  The usual walk in key order:
     * GetFirst, then GetNext until 8503.
     *   Pack:    AP
     *   Reads:   handle (index), keyData, recData
     *   Writes:  keyData, recNo, recData
     *   Result:  0
     *   Codes:   8311, 8503, 8505, 8501, 8306, 8310, 8609, 8525, 38
     */
    GET_NEXT_XB = 72,
    /* GetPrev: PrevKey, then read its record.
     *   Pack:    AP
     *   Reads:   handle (index), keyData, recData
     *   Writes:  keyData, recNo, recData
     *   Result:  0
     *   Codes:   8311, 8504, 8505, 8501, 8306, 8310, 8609, 8525, 38
     */
    GET_PREV_XB = 73,
    /* GetLast: LastKey, then read its record.
     *   Pack:    AP
     *   Reads:   handle (index), keyData, recData
     *   Writes:  keyData, recNo, recData
     *   Result:  0
     *   Codes:   8311, 8505, 8306, 8310, 8609, 8525, 38
     */
    GET_LAST_XB = 74,
    /* Insert: add records and their keys to several files as one step, all
     * or nothing.  One AP per index, chained through nextFlag (0 ends the
     * list; at most 256 packs).  For each pack the key is built from recData
     * and stored in the pack's index; the record goes to the index's data
     * file according to recNo (MLX_INSERT_NEW_RECORD, MLX_INSERT_SAME_RECORD,
     * MLX_INSERT_EXISTING_RECORD(n)).  On a duplicates index equal keys get
     * the next free enumerator.
     *   Pack:    AP list
     *   Reads:   each pack's handle (index), recNo, recData, keyData (a buffer), nextFlag
     *   Writes:  each pack's stat; recNo (the new record's number, or minus the
     *            number used by an MLX_INSERT_SAME_RECORD pack); keyData (the key
     *            as stored, enumerator included)
     *   Result:  0, or the failing pack's position: -n when its data step failed,
     *            +n when its index step failed; the code is in that pack's stat.
     *            When the undo itself fails: +1 with 8564 or -1 with 8565 in the
     *            first pack's stat
     *   Codes:   8502, 8554, 8561, 8562, 8563, 8564, 8565, 8532, 8309, 8397, 8612, 8524, 8525
     * On failure every key stored and every record added by the call are
     * removed again.  recNo is written back: a program that reuses the same
     * list in a loop sets every pack's recNo again before each call (a loop
     * that resets only the first would store every later key for the record
     * the first call returned).  Headers are written by the next header
     * write, or after each pack with SYSVAR_COMMIT_EACH_PACK.  Lock shared
     * files first (Lock). */
    INSERT_XB = 75,
    /* Update: change records and move their keys in several files as one
     * step, all or nothing.  One AP per index, chained as for Insert; packs
     * for the same record in different indexes name the same recNo.
     *   Pack:    AP list
     *   Reads:   each pack's handle (index), recNo (the record; 0 = the pack does
     *            nothing), recData (the new image), keyData (a buffer), nextFlag
     *   Writes:  each pack's stat; keyData (the new key as stored, when it changed)
     *   Result:  0, or a signed position as for Insert (-1 with 8573, +1 with 8574
     *            or 8575 when the undo fails)
     *   Codes:   8571, 8572, 8573, 8574, 8575, 8502, 8554, 8609, 8532, 8309, 8397, 8612, 8524, 8525
     * Keys are changed first and records written last; on failure the old
     * records and keys are put back.  A pack whose image equals the stored
     * record changes nothing.  recNo is not written, so an Update list can be
     * reused after setting recNo and recData. */
    UPDATE_XB = 76,
    /* Reindex: rebuild indexes from their data files in one pass (after a
     * bulk load with AddRecord, after PackRecords, or to compact an index).
     *   Pack:    AP list
     *   Reads:   each pack's handle (index), nextFlag
     *   Writes:  each pack's stat
     *   Result:  0, or the position of the pack whose index failed (indexes before
     *            it stay rebuilt)
     *   Codes:   8601, 8531, 8523, 8532, 8533, 8551, 8552, 8553, 8502, 8554, 8316, 8309, 8317
     * A duplicate key in a unique index gives 8502 and makes it the current
     * key (GetCurrentKey shows it).  Records whose tag byte is the skip tag
     * get no key.  The index is unusable after a failure until a rebuild
     * succeeds.  Work file in SYSVAR_REINDEX_DIRECTORY, $TMP or "./";
     * progress in SIP.progress and through SYSVAR_PROGRESS_CALLBACK. */
    REINDEX_XB = 77,
    /* Lock: lock indexes and their data files, index locks first, in list
     * order.  One LP per index, chained through nextFlag.
     *   Pack:    LP list
     *   Reads:   each pack's handle (index), xlMode (MLX_LOCK_EXCLUSIVE or
     *            MLX_LOCK_SHARED for the index), dlMode (for its data file),
     *            recStart (MLX_LOCK_WHOLE_FILE, or the first record of a range),
     *            recCount, nextFlag
     *   Writes:  each pack's stat
     *   Result:  0, or the position of the failing pack (locks taken before it are
     *            given up again)
     *   Codes:   33, 8307, 8609, 38
     * The first lock of a whole file reads its header again (so other
     * programs' changes are seen; the index position is forgotten); locks
     * nest, the mode of a nested lock being ignored.  A conflict fails at
     * once with 33, or after SYSVAR_LOCK_WAIT milliseconds. */
    LOCK_XB = 80,
    /* Unlock: give up the locks of a Lock list (indexes, then data files).
     *   Pack:    LP list
     *   Reads:   each pack's handle (index), recStart, recCount, nextFlag
     *   Writes:  each pack's stat
     *   Result:  0, +n when pack n's index unlock failed, -n when its data file's did
     *   Codes:   158, 8609, 39
     * Giving up the last exclusive lock of a file writes its changed header
     * first. */
    UNLOCK_XB = 81,
    /* LockIndex: lock one whole index file.
     *   Pack:    LP
     *   Reads:   handle (index), xlMode
     *   Writes:  -
     *   Result:  0
     *   Codes:   33, 8307, 38
     */
    LOCK_INDEX_XB = 82,
    /* UnlockIndex: give up one lock of an index file (header written first
     * when it was the last exclusive one).
     *   Pack:    LP
     *   Reads:   handle (index)
     *   Writes:  -
     *   Result:  0
     *   Codes:   158, 39
     */
    UNLOCK_INDEX_XB = 83,
    /* LockData: lock a whole data file (recStart MLX_LOCK_WHOLE_FILE) or
     * the records recStart to recStart + recCount - 1.
     *   Pack:    LP
     *   Reads:   handle (data file), dlMode, recStart, recCount
     *   Writes:  -
     *   Result:  0
     *   Codes:   33, 8307, 8609, 38
     * A record range keeps no count and reads no header; it may reach past
     * the last record (to cover records about to be added). */
    LOCK_DATA_XB = 84,
    /* UnlockData: give up a data-file lock or a record range.
     *   Pack:    LP
     *   Reads:   handle (data file), recStart, recCount
     *   Writes:  -
     *   Result:  0
     *   Codes:   158, 8609, 39
     */
    UNLOCK_DATA_XB = 85,
    /* CheckRemote: whether a file or the current directory is on a network
     * file system.
     *   Pack:    RP
     *   Reads:   handle (any open file; 0 = test drive), drive (MLX_DRIVE_CURRENT)
     *   Writes:  isRemote (1 remote, 0 local)
     *   Result:  0
     *   Codes:   15, 6
     * Serialised: no. */
    CHECK_REMOTE_XB = 86,
    /* Relock: change the mode of locks a Lock list holds, in one step each.
     *   Pack:    LP list
     *   Reads:   the fields Lock reads
     *   Writes:  each pack's stat
     *   Result:  0, or the position of the failing pack
     *   Codes:   8402, 33
     * Going from exclusive to shared writes a changed header first. */
    RELOCK_XB = 87,
    /* RelockIndex: change the mode of a held index lock.
     *   Pack:    LP
     *   Reads:   handle (index), xlMode
     *   Writes:  -
     *   Result:  0
     *   Codes:   8402, 33
     */
    RELOCK_INDEX_XB = 88,
    /* RelockData: change the mode of a held data-file lock or record range.
     *   Pack:    LP
     *   Reads:   handle (data file), dlMode, recStart, recCount
     *   Writes:  -
     *   Result:  0
     *   Codes:   8402, 8609, 33
     */
    RELOCK_DATA_XB = 89,
    /* DeleteFileDos: delete a file (through the replaceable services, like
     * every ..._DOS_XB call).
     *   Pack:    DFP
     *   Reads:   filename
     *   Writes:  -
     *   Result:  0
     *   Codes:   2, 3, 5
     */
    DELETE_FILE_DOS_XB = 90,
    /* RenameFileDos: rename or move a file.
     *   Pack:    DFP
     *   Reads:   filename, newName
     *   Writes:  -
     *   Result:  0
     *   Codes:   2, 3, 5
     */
    RENAME_FILE_DOS_XB = 91,
    /* CreateFileDos: create a new, empty file (left closed).
     *   Pack:    DFP
     *   Reads:   filename
     *   Writes:  -
     *   Result:  0
     *   Codes:   80, 3, 5
     */
    CREATE_FILE_DOS_XB = 92,
    /* OpenFileDos: open an existing file.  The handle is a plain file
     * handle: the data, index and lock functions do not take it.
     *   Pack:    DFP
     *   Reads:   filename, asMode
     *   Writes:  handle
     *   Result:  0
     *   Codes:   2, 5, 32, 8305
     */
    OPEN_FILE_DOS_XB = 93,
    /* SeekFileDos: move the file position.
     *   Pack:    DFP
     *   Reads:   handle, method (MLX_SEEK_FROM_START, ...), seekTo (signed distance)
     *   Writes:  seekTo (the new position)
     *   Result:  0
     *   Codes:   6, 87
     */
    SEEK_FILE_DOS_XB = 94,
    /* ReadFileDos: read at the file position.
     *   Pack:    DFP
     *   Reads:   handle, bytes, bufferData
     *   Writes:  bytes (read; 0 at the end of the file)
     *   Result:  0
     *   Codes:   6, 5
     */
    READ_FILE_DOS_XB = 95,
    /* WriteFileDos: write at the file position; bytes 0 sets the file's size
     * to the position.
     *   Pack:    DFP
     *   Reads:   handle, bytes, bufferData
     *   Writes:  bytes (written)
     *   Result:  0
     *   Codes:   6, 39
     */
    WRITE_FILE_DOS_XB = 96,
    /* CloseFileDos: close a handle of OpenFileDos.
     *   Pack:    DFP
     *   Reads:   handle
     *   Writes:  -
     *   Result:  0
     *   Codes:   8305, 8318, 6
     */
    CLOSE_FILE_DOS_XB = 97,
    /* AccessFileDos: whether a file can be opened with asMode (opened and
     * closed again).
     *   Pack:    DFP
     *   Reads:   filename, asMode
     *   Writes:  -
     *   Result:  0
     *   Codes:   2, 5, 32
     */
    ACCESS_FILE_DOS_XB = 98,
    /* ExpandFileDos: make the file bytes longer than the current position.
     *   Pack:    DFP
     *   Reads:   handle, bytes
     *   Writes:  seekTo (the new position and size)
     *   Result:  0
     *   Codes:   6, 39
     */
    EXPAND_FILE_DOS_XB = 99,
    /* MakeDirDos: create a directory.
     *   Pack:    DFP
     *   Reads:   filename (the directory)
     *   Writes:  -
     *   Result:  0
     *   Codes:   80, 3, 5
     */
    MAKE_DIR_DOS_XB = 100,
    /* CommitFileDos: write the file's buffers to the device.
     *   Pack:    DFP
     *   Reads:   handle
     *   Writes:  -
     *   Result:  0
     *   Codes:   6
     */
    COMMIT_FILE_DOS_XB = 101,
    /* EqualOrGreaterKey: the key equal to the one given, or else the next
     * greater one: the search for a prefix (pad it with 0x00 bytes) or the
     * first of several equal keys (enumerator 0x0000).
     *   Pack:    AP
     *   Reads:   handle (index), keyData (the key sought)
     *   Writes:  recNo; keyData (the key found when it is not the one given)
     *   Result:  0
     *   Codes:   8311, 8503, 8505, 8533, 8525, 38
     */
    EQUAL_OR_GREATER_KEY_XB = 110,
    /* EqualOrLesserKey: the key equal to the one given, or else the next
     * smaller one.
     *   Pack:    AP
     *   Reads:   handle (index), keyData (the key sought)
     *   Writes:  recNo; keyData (the key found when it is not the one given)
     *   Result:  0
     *   Codes:   8311, 8504, 8505, 8533, 8525, 38
     */
    EQUAL_OR_LESSER_KEY_XB = 111,
    /* GetEqualOrGreater: EqualOrGreaterKey, then read its record.
     *   Pack:    AP
     *   Reads:   handle (index), keyData, recData
     *   Writes:  keyData, recNo, recData
     *   Result:  0
     *   Codes:   8311, 8503, 8505, 8306, 8310, 8609, 8525, 38
     */
    GET_EQUAL_OR_GREATER_XB = 112,
    /* GetEqualOrLesser: EqualOrLesserKey, then read its record.
     *   Pack:    AP
     *   Reads:   handle (index), keyData, recData
     *   Writes:  keyData, recNo, recData
     *   Result:  0
     *   Codes:   8311, 8504, 8505, 8306, 8310, 8609, 8525, 38
     */
    GET_EQUAL_OR_LESSER_XB = 113,
    MARLIX_MAX_FUNCTION_CODE = 113
};

/* ------------------------------------------------------------------ */
/* Error codes                                                         */
/* ------------------------------------------------------------------ */
enum {
#define MARLIX_ERROR_ENUM_ROW(name, value, text) name = value,
    MARLIX_ERROR_LIST(MARLIX_ERROR_ENUM_ROW)
#undef MARLIX_ERROR_ENUM_ROW
    /* The problem bits a close adds to MLX_CLOSE_PROBLEM (8192). */
    MLX_CLOSE_BIT_HEADER = 1, /* the changed header could not be written */
    MLX_CLOSE_BIT_FREE = 2,   /* the control block could not be freed */
    MLX_CLOSE_BIT_MEMO = 4    /* the memo file could not be closed (data files) */
};

/* ------------------------------------------------------------------ */
/* System variables (QuerySysVars / SetSysVars items)                  */
/* ------------------------------------------------------------------ */
/* The engine's settings and hooks, one table per process.  QSP.item names
 * the item, QSP.itemValue carries the value (pointer-sized).  Init puts
 * every settable item back to its default; items 22 to 29 are read-only
 * (SetSysVars gives 8315), items above 43 do not exist (8314).  Routines
 * installed here run on the calling thread with the engine mutex held. */
enum {
    SYSVAR_TABLE_ADDRESS = 0,      /* read: the address of this table */
    SYSVAR_COMPARE_FIRST = 1,      /* items 1..19: compare routine (MarlixCompareFn) of sort type n;
                                      1 to 6 hold the built-in routine, 10 to 19 are 0 until the
                                      program installs its own (an index of such a type then gives 8533) */
    SYSVAR_COMPARE_LAST = 19,
    SYSVAR_KEY_BUILDER = 20,       /* key-build routine (MarlixKeyBuildFn); default built in; 0 gives 8532 */
    SYSVAR_KEY_COMPILER = 21,      /* key-expression compiler (MarlixKeyCompileFn); default built in; 0 gives 8531 */
    SYSVAR_RESERVED_22 = 22,       /* 22 to 25: reserved, read-only */
    SYSVAR_RESERVED_25 = 25,
    SYSVAR_ALLOC_COUNTERS = 26,    /* read-only: low 16 bits allocations, high 16 bits frees (wrapping) */
    SYSVAR_CONSTANT_999 = 27,      /* read-only: always 999 */
    SYSVAR_HANDLE_CAPACITY = 28,   /* read-only: files that may be open at once (1024) */
    SYSVAR_MUTEX = 29,             /* read-only: the engine mutex, 0 before the first call */
    SYSVAR_LOCK_WAIT = 30,         /* milliseconds a lock request retries a conflicting lock; default 0 (fail at once with 33) */
    SYSVAR_MUTEX_WAIT = 31,        /* milliseconds a call waits for another thread inside the engine; default 0
                                      (fail at once with 640); MLX_WAIT_FOREVER = no limit */
    SYSVAR_PACK_BUFFER_SIZE = 32,  /* PackRecords buffer in bytes; default 0 = automatic (at most 128 KB) */
    SYSVAR_REINDEX_BUFFER_SIZE = 33, /* Reindex work buffer in bytes; default 0 = 144 KB; others at least 48 KB */
    SYSVAR_REINDEX_FILL = 34,      /* percent of each node Reindex fills; default 100 */
    SYSVAR_REINDEX_DIRECTORY = 35, /* address of the directory for Reindex's work file; default 0 = $TMP or "./" */
    SYSVAR_SKIP_TAG = 36,          /* tag byte whose records get no key (warning 8610; Reindex leaves them out); default 0 = off */
    SYSVAR_COMMIT_EACH_PACK = 37,  /* not 0: Insert and Update write the headers after every pack; default 0 */
    SYSVAR_MEMO_BLOCK_SIZE = 38,   /* block size of new memo files, at least 24; default 512 */
    SYSVAR_MEMO_EXTENSION = 39,    /* memo file extension, three characters low byte first; default MLX_MEMO_EXTENSION_DBT */
    SYSVAR_MAX_DATA_OFFSET = 40,   /* largest byte offset in a data file (8316 beyond); default MLX_DEFAULT_MAX_OFFSET */
    SYSVAR_MAX_INDEX_OFFSET = 41,  /* largest byte offset in an index file (8316 beyond); default MLX_DEFAULT_MAX_OFFSET */
    SYSVAR_NAVIGATION_FLAGS = 42,  /* bit 0 (MLX_NAVIGATE_REPOSITION): NextKey, PrevKey, GetNext, GetPrev first find
                                      the key in AP.keyData (when its first byte is not 0) and step from it; default 0 */
    SYSVAR_PROGRESS_CALLBACK = 43, /* progress routine (MarlixProgressFn) of PackRecords and Reindex; default 0 = none */
    SYSVAR_COUNT = 44
};

/* ------------------------------------------------------------------ */
/* Vector slots (QueryVectors / SetVectors items)                      */
/* ------------------------------------------------------------------ */
enum {
    VECTOR_TABLE_ADDRESS = 0,
    VECTOR_RESERVED_1 = 1,
    VECTOR_CLOSE_FILE = 2,
    VECTOR_MAKE_DIR = 3,
    VECTOR_CREATE_FILE = 4,
    VECTOR_RESERVED_5 = 5,
    VECTOR_DELETE_FILE = 6,
    VECTOR_RESERVED_7 = 7,
    VECTOR_RENAME_FILE = 8,
    VECTOR_OPEN_FILE = 9,
    VECTOR_READ_FILE = 10,
    VECTOR_SEEK_FILE = 11,
    VECTOR_COMMIT_FILE = 12,
    VECTOR_WRITE_FILE = 13,
    VECTOR_LOCK_REGION = 14,
    VECTOR_IS_DRIVE_REMOTE = 15,
    VECTOR_IS_HANDLE_REMOTE = 16,
    VECTOR_ADD_EXIT_ROUTINE = 17,
    VECTOR_REMOVE_EXIT_ROUTINE = 18,
    VECTOR_FREE_MEMORY = 19,
    VECTOR_GET_COLLATE_TABLE = 20,
    VECTOR_GET_COUNTRY_INFO = 21,
    VECTOR_GET_ERROR_CLASS = 22,
    VECTOR_GET_MEMORY_AVAILABLE = 23,
    VECTOR_GET_TEMP_DIR = 24,
    VECTOR_GET_SYSTEM_INFO = 25,
    VECTOR_ALLOCATE_MEMORY = 26,
    VECTOR_SET_HANDLE_COUNT = 27,
    VECTOR_GET_DATE_TIME = 28,
    VECTOR_UPPER_CASE = 29,
    VECTOR_CLOSE_MUTEX = 30,
    VECTOR_CREATE_MUTEX = 31,
    VECTOR_RELEASE_MUTEX = 32,
    VECTOR_REQUEST_MUTEX = 33,
    VECTOR_COUNT = 34
};

/* Open-mode bits (asMode). */
enum {
    MARLIX_OPEN_READ_ONLY = 0x0000,
    MARLIX_OPEN_WRITE_ONLY = 0x0001,
    MARLIX_OPEN_READ_WRITE = 0x0002,
    MARLIX_SHARE_COMPAT = 0x0000,
    MARLIX_SHARE_DENY_READ_WRITE = 0x0010,
    MARLIX_SHARE_DENY_WRITE = 0x0020,
    MARLIX_SHARE_DENY_READ = 0x0030,
    MARLIX_SHARE_DENY_NONE = 0x0040,
    MARLIX_OPEN_NO_INHERIT = 0x0080,
    MARLIX_OPEN_SEQUENTIAL = 0x0100,
    MARLIX_OPEN_RANDOM = 0x0200,
    MARLIX_OPEN_NO_CACHE = 0x1000,
    MARLIX_OPEN_FAIL_ON_ERROR = 0x2000,
    MARLIX_OPEN_WRITE_THROUGH = 0x4000
};
#define MARLIX_KEEP_FIELD_NAMES 0x80000000u

/* Region-lock flags of the lock service. */
enum {
    MARLIX_LOCK_FLAG_UNLOCK = 1,
    MARLIX_LOCK_FLAG_SHARED = 2,
    MARLIX_LOCK_FLAG_CHANGE_TYPE = 4
};

/* ------------------------------------------------------------------ */
/* Named values a program passes                                       */
/* ------------------------------------------------------------------ */

/* Open mode (OP.asMode for OpenData and OpenIndex, DFP.asMode for
 * OpenFileDos and AccessFileDos): one access value, OR one sharing value,
 * OR any options.  The usual mode of a program that shares its files is
 * MLX_OPEN_READ_WRITE | MLX_DENY_NONE (the number 66).  Sharing is kept
 * between every open of the same file, in this process and in others: an
 * open that conflicts with another open's sharing fails with 32 (sharing
 * violation).  The MARLIX_OPEN_ and MARLIX_SHARE_ names above are the same
 * values. */
enum {
    MLX_OPEN_READ_ONLY = 0x0000,       /* access: read only */
    MLX_OPEN_WRITE_ONLY = 0x0001,      /* access: write only */
    MLX_OPEN_READ_WRITE = 0x0002,      /* access: read and write */
    MLX_OPEN_ACCESS_MASK = 0x0007,     /* the access bits */
    MLX_DENY_COMPATIBLE = 0x0000,      /* sharing: compatibility mode (shares nothing with other modes) */
    MLX_DENY_READ_WRITE = 0x0010,      /* sharing: others may not open the file at all (exclusive) */
    MLX_DENY_WRITE = 0x0020,           /* sharing: others may open it for reading only */
    MLX_DENY_READ = 0x0030,            /* sharing: others may open it for writing only */
    MLX_DENY_NONE = 0x0040,            /* sharing: others may open it in any mode */
    MLX_DENY_MASK = 0x0070,            /* the sharing bits */
    MLX_OPEN_NO_INHERIT = 0x0080,      /* option: the handle is not inherited by child processes */
    MLX_OPEN_SEQUENTIAL = 0x0100,      /* option: hint, mostly sequential access */
    MLX_OPEN_RANDOM = 0x0200,          /* option: hint, mostly random access */
    MLX_OPEN_RANDOM_SEQUENTIAL = 0x0300, /* option: hint, random access with sequential parts */
    MLX_OPEN_NO_CACHE = 0x1000,        /* option: accepted and ignored */
    MLX_OPEN_FAIL_ON_ERROR = 0x2000,   /* option: accepted and ignored */
    MLX_OPEN_WRITE_THROUGH = 0x4000    /* option: each write reaches the device before it returns */
};
/* OpenData option: keep the field names as stored in the file; without it
 * the names are upper-cased in the engine's copy of the header. */
#define MLX_OPEN_KEEP_FIELD_NAMES 0x80000000u

/* Data-file version byte (CDP.fileID; SDP.fileID reports it).  It decides
 * whether the data file has a memo file, and its layout; CreateData creates
 * that memo file beside the data file and OpenData opens it.  Version bytes
 * with both bits of MLX_DBF_MEMO_BITS set have the layout with block headers
 * and a free list; 0x30, 0x31 and 0x32 (FoxPro) have an .fpt memo file when
 * the table has a memo field.  A memo field with a version byte that has no
 * memo file is refused (8611). */
enum {
    MLX_DBF_III = 0x03,        /* no memo file */
    MLX_DBF_III_MEMO = 0x83,   /* name.dbt, dBASE III layout: memos are appended, freed blocks not reused */
    MLX_DBF_IV_MEMO = 0x8B,    /* name.dbt with block headers and a free list: freed blocks are reused */
    MLX_DBF_FOXPRO = 0xF5,     /* name.fpt, FoxPro layout */
    MLX_DBF_MEMO_BITS = 0x88   /* both set: name.dbt with block headers and a free list */
};
/* Whether CreateData gives a data file of this version byte a memo file
 * (the FoxPro versions 0x30 to 0x32 aside, which decide by their fields). */
#define MLX_DBF_HAS_MEMO(fileID)                                                         \
    (((((uint32_t)(fileID)) & 0x88u) == 0x88u) || ((((uint32_t)(fileID)) & 0xFFu) == 0x83u) || \
     ((((uint32_t)(fileID)) & 0xFFu) == 0xF5u))

/* Field types (FD.fieldType).  The engine stores any letter and never looks
 * at field contents; these are the letters programs and other tools agree
 * on.  A memo field (M, 10 bytes) holds the memo number as the program
 * writes it, conventionally ten decimal digits, blank when there is none. */
enum {
    MLX_FIELD_CHARACTER = 'C', /* text, blank-padded on the right */
    MLX_FIELD_NUMERIC = 'N',   /* a number as text, right-aligned */
    MLX_FIELD_DATE = 'D',      /* 8 characters YYYYMMDD */
    MLX_FIELD_LOGICAL = 'L',   /* 1 character: T, F, Y, N or ? */
    MLX_FIELD_MEMO = 'M'       /* 10 characters: the memo number */
};

/* Record tag byte: the first byte of every record image (AP.recData). */
enum {
    MLX_RECORD_LIVE = 0x20,    /* ' ': a live record */
    MLX_RECORD_DELETED = 0x2A  /* '*': deleted by DeleteRecord, removed by PackRecords */
};

/* Limits of data files. */
enum {
    MLX_MAX_FIELDS = 1024,         /* fields per data file (at least 1) */
    MLX_MAX_FIELD_NAME = 10,       /* characters of a field name (FD.fieldName holds 11 bytes, zero-padded) */
    MLX_MAX_RECORD_LENGTH = 65535, /* tag byte + all fields */
    MLX_MAX_FILES = 1024           /* data and index files open at once (the handle table) */
};

/* Sort function word (CIP.sortFunction; SIP.sortFunction reports it): one
 * sort type in the low byte, OR options.  Examples:
 *   MLX_SORT_BYTES                            unique keys in byte order (1)
 *   MLX_SORT_BYTES | MLX_SORT_DUPLICATES      byte order, duplicates allowed (0x10001)
 *   MLX_SORT_NATIONAL | MLX_SORT_ANSI         case-insensitive order of the ANSI set (0x20002)
 *   MLX_SORT_BYTES | MLX_SORT_KEY_LENGTH(8)   an index without a data file, 8-byte keys (0x801)
 * With MLX_SORT_DUPLICATES every key ends in a 2-byte big-endian duplicate
 * enumerator (MLX_ENUMERATOR_BYTES): the key length includes it, the key
 * builder writes 0x0000 there and Insert, Update and Reindex give equal keys
 * 0, 1, 2 ... so that every stored key is unique. */
enum {
    MLX_SORT_BYTES = 1,        /* bytes compared as unsigned numbers */
    MLX_SORT_NATIONAL = 2,     /* bytes compared by their weight in the index's 256-byte collate table */
    MLX_SORT_INT16 = 3,        /* an N field as a signed 16-bit integer (little-endian key) */
    MLX_SORT_UINT16 = 4,       /* an N field as an unsigned 16-bit integer */
    MLX_SORT_INT32 = 5,        /* an N field as a signed 32-bit integer */
    MLX_SORT_UINT32 = 6,       /* an N field as an unsigned 32-bit integer */
    MLX_SORT_USER_FIRST = 10,  /* 10 to 19: the program's compare routine in system variable 10 to 19 */
    MLX_SORT_USER_LAST = 19,
    MLX_SORT_TYPE_MASK = 0xFF, /* the sort type bits */
    MLX_SORT_DUPLICATES = 0x10000, /* option: equal key values allowed, told apart by the enumerator */
    MLX_SORT_ANSI = 0x20000        /* option: keys are in the ANSI (1252) rather than the OEM (437) set */
};
/* CreateIndex without a data file (CIP.xbLink = MLX_NO_DATA_FILE): the key
 * length, 1 to 64, goes into bits 8 to 15 (enumerator included). */
#define MLX_SORT_KEY_LENGTH(length) ((((uint32_t)(length)) & 0xFFu) << 8)

/* Keys. */
enum {
    MLX_MAX_KEY_LENGTH = 64,       /* bytes, enumerator included */
    MLX_ENUMERATOR_BYTES = 2,      /* the duplicate enumerator at the end of a key */
    MLX_MAX_KEY_PARTS = 16,        /* fields (or SUBSTRs) joined in one key expression */
    MLX_MAX_KEY_EXPRESSION = 159   /* characters of a key expression */
};

/* Index node sizes (CIP.nodeSize). Larger nodes make flatter trees. */
enum {
    MLX_NODE_512 = 512,
    MLX_NODE_1024 = 1024,
    MLX_NODE_2048 = 2048
};

/* The xbLink of an index that has no data file: CreateIndex and OpenIndex
 * with it make an index whose keys the program builds and stores itself
 * (StoreKey, DeleteKey); SIP.xbLink reports it. */
#define MLX_NO_DATA_FILE (-1)

/* Record-number forms of an Insert list (AP.recNo of each pack on entry).
 * The call writes back into recNo, so a program that reuses a list in a
 * loop sets every pack's recNo again before each call:
 *   MLX_INSERT_NEW_RECORD       add recData as a new record; recNo receives its number
 *   MLX_INSERT_SAME_RECORD      use the record an earlier pack of the list added or
 *                               named (same data file); recNo receives minus its number
 *   MLX_INSERT_EXISTING_RECORD(n)  use existing record n (recNo -n): only its key is
 *                               stored, the record is neither written nor checked
 * A positive recNo is refused with 8561. */
#define MLX_INSERT_NEW_RECORD 0
#define MLX_INSERT_SAME_RECORD INT32_MIN /* 0x80000000 */
#define MLX_INSERT_EXISTING_RECORD(recNo) (-(int32_t)(recNo))

/* Update list: a pack whose recNo is 0 does nothing. */
#define MLX_UPDATE_NOTHING 0

/* Lock modes (LP.xlMode for the index, LP.dlMode for the data file) and
 * the record range (LP.recStart). */
enum {
    MLX_LOCK_EXCLUSIVE = 0,    /* nobody else may hold any lock on the range */
    MLX_LOCK_SHARED = 1,       /* others may hold shared locks on it too */
    MLX_LOCK_WHOLE_FILE = 0    /* LP.recStart: the whole file rather than records recStart .. recStart+recCount-1 */
};

/* MemoBypass operations (MDP.memoBypass). */
enum {
    MLX_MEMO_CREATE = 1,       /* create the memo file of the data file and mark the header (left closed) */
    MLX_MEMO_OPEN = 2,         /* open the memo file */
    MLX_MEMO_CLOSE = 3,        /* write its header if changed and close it */
    MLX_MEMO_READ_HEADER = 4,  /* read its header again from the file */
    MLX_MEMO_FLUSH_HEADER = 5  /* write its header if changed */
};

/* Seek origins (DFP.method of SeekFileDos). */
enum {
    MLX_SEEK_FROM_START = 0,
    MLX_SEEK_FROM_CURRENT = 1,
    MLX_SEEK_FROM_END = 2
};

/* StatHandle answers (SHP.ID); also the kind bit of SDP/SIP.fileType. */
enum {
    MLX_ID_INDEX_FILE = 0,
    MLX_ID_DATA_FILE = 1,
    MLX_ID_NOT_OURS = -1
};

/* CheckRemote: RP.drive 0 is the current directory's file system. */
#define MLX_DRIVE_CURRENT 0

/* List limits: packs in one Insert, Update, Reindex list. */
#define MLX_MAX_LIST_PACKS 256

/* Values for system variables (see the SYSVAR_ items below). */
#define MLX_WAIT_FOREVER 0xFFFFFFFFu            /* SYSVAR_MUTEX_WAIT: wait for the engine without limit */
#define MLX_NAVIGATE_REPOSITION 1u              /* SYSVAR_NAVIGATION_FLAGS bit 0 */
#define MLX_MEMO_EXTENSION_DBT 0x00544244u      /* SYSVAR_MEMO_EXTENSION default: "DBT" */
#define MLX_DEFAULT_MAX_OFFSET 0x7FEFFFFFu      /* SYSVAR_MAX_DATA_OFFSET / _INDEX_OFFSET default */
#define MLX_DEFAULT_MEMO_BLOCK_SIZE 512u        /* SYSVAR_MEMO_BLOCK_SIZE default */

/* ------------------------------------------------------------------ */
/* Parameter packs                                                     */
/* ------------------------------------------------------------------ */

/* Field descriptor (32 bytes, the layout of a descriptor in the data-file
 * header): an array of them describes the fields to CreateData; GetDescriptor
 * returns one.  Lengths are in bytes; a field longer than 255 bytes has
 * fieldLen 0 and its length in altFieldLength. */
typedef struct FD {
    char fieldName[11];        /* name, up to 10 characters, zero-padded (CreateData upper-cases it in place) */
    char fieldType;            /* type letter: MLX_FIELD_CHARACTER, _NUMERIC, _DATE, _LOGICAL, _MEMO, ... */
    uint32_t fieldDA;          /* stored as given; the engine does not use it */
    uint8_t fieldLen;          /* length in bytes, 1 to 255; 0: the length is altFieldLength */
    uint8_t fieldDC;           /* decimal places of an N field, stored as given */
    uint16_t altFieldLength;   /* length of a field longer than 255 bytes (fieldLen 0) */
    uint8_t reserved[12];      /* stored as given */
} FD;

/* AccessPack: records, keys and the Insert, Update and Reindex lists.
 * Which fields each function reads and writes is said at its code.
 * Buffers are the caller's: recData holds a whole record (the tag byte,
 * then the fields, SDP.recordLength bytes), keyData the index's key length
 * (SIP.keyLength, at most MLX_MAX_KEY_LENGTH bytes). */
typedef struct AP {
    uint32_t func;             /* function code (..._XB) */
    int32_t stat;              /* result code of this pack (in a list, of this pack alone) */
    uint32_t handle;           /* data-file handle (record functions) or index handle (key, key-and-record and list functions) */
    int32_t recNo;             /* record number, from 1; in Insert lists also MLX_INSERT_... forms */
    void *recData;             /* record buffer: tag byte, then the fields in order */
    void *keyData;             /* key buffer of the index's key length */
    struct AP *nextFlag;       /* next pack of a list; 0 ends it; MARLIX_BAD_LINK (-1) is refused */
} AP;

/* CreateDataPack: CreateData. */
typedef struct CDP {
    uint32_t func;             /* CREATE_DATA_XB */
    int32_t stat;              /* result code */
    const char *filename;      /* name of the new data file */
    uint32_t noFields;         /* number of FDs at fieldListPtr, 1 to MLX_MAX_FIELDS */
    FD *fieldListPtr;          /* the field descriptors; names are upper-cased in place */
    uint32_t fileID;           /* version byte: MLX_DBF_III, MLX_DBF_IV_MEMO (with memo file), ... */
} CDP;

/* CreateIndexPack: CreateIndex. */
typedef struct CIP {
    uint32_t func;             /* CREATE_INDEX_XB */
    int32_t stat;              /* result code */
    const char *filename;      /* name of the new index file */
    const char *keyExp;        /* key expression: FIELD, SUBSTR(FIELD,start,length), UPPER(...), joined with + */
    int32_t xbLink;            /* handle of the open data file, or MLX_NO_DATA_FILE */
    uint32_t sortFunction;     /* MLX_SORT_ type | options (| MLX_SORT_KEY_LENGTH(n) without a data file) */
    uint32_t codePage;         /* code page of the collate table: 0 or -1 = 437 (1252 with MLX_SORT_ANSI) */
    uint32_t countryCode;      /* country code stored with the table: 0 or -1 = 1 */
    const uint8_t *collateTable;/* 256 weight bytes for MLX_SORT_NATIONAL, or 0 for the code page's table */
    uint32_t nodeSize;         /* MLX_NODE_512, MLX_NODE_1024 or MLX_NODE_2048 */
} CIP;

/* CopyPack: BackupFile, CopyDataHeader, CopyIndexHeader. */
typedef struct CP {
    uint32_t func;             /* function code */
    int32_t stat;              /* result code */
    int32_t handle;            /* the open file to copy (BackupFile: negative skips the memo file) */
    const char *filename;      /* name of the file to create (must not exist) */
} CP;

/* DosFilePack: the plain file functions DeleteFileDos ... CommitFileDos.
 * They go through the replaceable services; their handles are plain file
 * handles, not data or index handles. */
typedef struct DFP {
    uint32_t func;             /* function code */
    int32_t stat;              /* result code */
    const char *filename;      /* path of the file or directory */
    uint32_t handle;           /* file handle (written by OpenFileDos) */
    uint32_t asMode;           /* open mode (OpenFileDos, AccessFileDos): MLX_OPEN_... | MLX_DENY_... */
    uint32_t bytes;            /* bytes to read, write or expand by; out: bytes transferred */
    int32_t seekTo;            /* signed seek distance; out: the new position (SeekFileDos, ExpandFileDos) */
    uint32_t method;           /* seek origin: MLX_SEEK_FROM_START, _CURRENT, _END */
    void *bufferData;          /* buffer for ReadFileDos and WriteFileDos */
    uint32_t attr;             /* file attribute for CreateFileDos; not used */
    const char *newName;       /* new path (RenameFileDos) */
} DFP;

/* DescriptorPack: GetDescriptor. */
typedef struct DP {
    uint32_t func;             /* GET_DESCRIPTOR_XB */
    int32_t stat;              /* result code */
    uint32_t handle;           /* data-file handle */
    uint32_t fieldNumber;      /* field number from 1, or 0 to look FD.fieldName up; out: the number */
    uint32_t fieldOffset;      /* out: offset of the field in the record (tag byte at 0, first field at 1) */
    struct FD FD;              /* in: the name to look up; out: the whole descriptor */
} DP;

/* HandlePack: the functions that need only a handle. */
typedef struct HP {
    uint32_t func;             /* function code */
    int32_t stat;              /* result code */
    uint32_t handle;           /* data-file or index handle */
} HP;

typedef void (*MarlixExitRoutine)(void);

/* InitPack: Init. */
typedef struct IP {
    uint32_t func;             /* INIT_XB */
    int32_t stat;              /* result code */
    uint32_t JFTsize;          /* in: file handles the program wants to be able to hold open */
    uint32_t versionDOS;       /* out: operating-system version, major * 100 + minor */
    uint32_t versionMarlix;    /* out: MARLIX_VERSION */
    uint32_t versionOS;        /* out: MARLIX_PLATFORM_LINUX */
    MarlixExitRoutine exitPtr; /* out: the exit routine (does what Exit does, without the pack) */
} IP;

/* ExitPack: Exit and SetDVMon (func and stat only). */
typedef struct EP {
    uint32_t func;             /* function code */
    int32_t stat;              /* result code */
} EP;

/* LockPack: the lock functions; Lock, Unlock and Relock take a list. */
typedef struct LP {
    uint32_t func;             /* function code */
    int32_t stat;              /* result code of this pack */
    uint32_t handle;           /* index handle (Lock, Unlock, Relock, ...Index) or data-file handle (...Data) */
    uint32_t xlMode;           /* index lock mode: MLX_LOCK_EXCLUSIVE or MLX_LOCK_SHARED */
    uint32_t dlMode;           /* data-file lock mode: MLX_LOCK_EXCLUSIVE or MLX_LOCK_SHARED */
    uint32_t recStart;         /* MLX_LOCK_WHOLE_FILE, or the first record of a record range */
    uint32_t recCount;         /* records in the range (read when recStart is not 0) */
    struct LP *nextFlag;       /* next pack of a list; 0 ends it */
} LP;

/* MemoDataPack: the memo functions.  A memo is named by its memo number,
 * which the program keeps in the record's memo field. */
typedef struct MDP {
    uint32_t func;             /* function code */
    int32_t stat;              /* result code */
    uint32_t dbfHandle;        /* handle of the data file that owns the memo file */
    uint32_t memoBypass;       /* MemoBypass operation: MLX_MEMO_CREATE ... MLX_MEMO_FLUSH_HEADER */
    void *memoData;            /* the caller's memo buffer */
    uint32_t memoNo;           /* memo number; out for AddMemo and UpdateMemo */
    uint32_t memoOffset;       /* byte offset within the memo (GetMemo, UpdateMemo) */
    uint32_t memoBytes;        /* byte count; out: the size (GetMemoSize) or bytes delivered (GetMemo) */
} MDP;

/* MemoryPack: Memory. */
typedef struct MP {
    uint32_t func;             /* MEMORY_XB */
    int32_t stat;              /* result code */
    uint32_t memory;           /* out: bytes of memory available */
} MP;

/* OpenPack: OpenData and OpenIndex. */
typedef struct OP {
    uint32_t func;             /* function code */
    int32_t stat;              /* result code */
    uint32_t handle;           /* out: the handle of the opened file */
    const char *filename;      /* name of the file */
    uint32_t asMode;           /* MLX_OPEN_... | MLX_DENY_... (| MLX_OPEN_KEEP_FIELD_NAMES for OpenData) */
    int32_t xbLink;            /* OpenIndex: handle of the index's open data file, or MLX_NO_DATA_FILE */
} OP;

/* QuerySetPack: QuerySysVars, SetSysVars, QueryVectors, SetVectors. */
typedef struct QSP {
    uint32_t func;             /* function code */
    int32_t stat;              /* result code */
    uint32_t item;             /* system variable (SYSVAR_...) or vector slot (VECTOR_...) */
    uintptr_t itemValue;       /* Query: out, the value; Set: in, the new value; out, the previous one */
} QSP;

/* RemotePack: CheckRemote. */
typedef struct RP {
    uint32_t func;             /* CHECK_REMOTE_XB */
    int32_t stat;              /* result code */
    uint32_t handle;           /* a file handle to test, or 0 to test drive */
    uint32_t drive;            /* MLX_DRIVE_CURRENT (the current directory) */
    uint32_t isRemote;         /* out: 1 on a network file system, else 0 */
    uint32_t flags;            /* not written */
    uint32_t isShare;          /* not written */
} RP;

/* StatDataPack: StatData.  Every field after handle is written, from
 * the engine's memory (nothing is read from the file).  The addresses
 * stay valid until the file is closed. */
typedef struct SDP {
    uint32_t func;             /* STAT_DATA_XB */
    int32_t stat;              /* result code */
    uint32_t handle;           /* in: data-file handle */
    uint32_t fileType;         /* bit 0 set: a data file */
    uint32_t flags;            /* bit 0: the header has changes not yet written; bits 1, 2: lock state */
    uint32_t progress;         /* percent done of a running PackRecords, 0 when idle */
    uint32_t morePtr;          /* reserved, 0 */
    uint32_t fields;           /* number of fields */
    uint32_t asMode;           /* the open mode, without MLX_OPEN_KEEP_FIELD_NAMES */
    const char *filename;      /* the engine's copy of the file name */
    uint32_t fileID;           /* the version byte */
    uint32_t lastUpdate;       /* year * 65536 + month * 256 + day */
    uint32_t records;          /* number of records, deleted ones included (also those not yet in the file's header) */
    uint32_t recordLength;     /* bytes per record, tag byte included */
    uint32_t xactionFlag;      /* header byte 14, reported only */
    uint32_t encryptFlag;      /* header byte 15, reported only */
    const void *herePtr;       /* address of the engine's control block */
    uint32_t memoHandle;       /* the memo file's handle, 0 when none is open */
    uint32_t memoBlockSize;    /* memo block size in bytes */
    uint32_t memoFlags;        /* bit 0: the memo header has changes not yet written */
    uint32_t memoLastRecord;   /* the memo whose block header was read or written last */
    uint32_t memoLastSize;     /* that memo's length word (size + 8) */
    uint32_t lockCount;        /* whole-file locks held (nesting depth) */
} SDP;

/* StatHandlePack: StatHandle. */
typedef struct SHP {
    uint32_t func;             /* STAT_HANDLE_XB */
    int32_t stat;              /* result code */
    uint32_t handle;           /* any handle */
    int32_t ID;                /* out: MLX_ID_DATA_FILE, MLX_ID_INDEX_FILE or MLX_ID_NOT_OURS */
} SHP;

/* StatIndexPack: StatIndex.  Every field after handle is written, from
 * memory.  The addresses stay valid until the index is closed. */
typedef struct SIP {
    uint32_t func;             /* STAT_INDEX_XB */
    int32_t stat;              /* result code */
    uint32_t handle;           /* in: index handle */
    uint32_t fileType;         /* bit 0 clear: an index */
    uint32_t flags;            /* bit 0: the header has changes not yet written; bits 1, 2: lock state */
    uint32_t progress;         /* percent done of a running Reindex, 0 when idle */
    uint32_t morePtr;          /* reserved, 0 */
    int32_t xbLink;            /* the linked data file's handle, or MLX_NO_DATA_FILE */
    uint32_t asMode;           /* the open mode */
    const char *filename;      /* the engine's copy of the file name */
    uint32_t fileID;           /* the four signature bytes of an index file */
    const char *keyExp;        /* the key expression (upper case) */
    uint32_t keys;             /* number of keys (also those not yet in the file's header) */
    uint32_t keyLength;        /* key length in bytes, enumerator included */
    uint32_t keyRecNo;         /* record number of the current key */
    const void *key;           /* the current key */
    const void *herePtr;       /* address of the engine's control block */
    uint32_t codePage;         /* code page of the collate table, 0 when none is stored */
    uint32_t countryCode;      /* country code of the collate table, 0 when none is stored */
    const uint8_t *collateTable;/* the 256-byte collate table (zeros when none is stored) */
    uint32_t nodeSize;         /* node size in bytes */
    uint32_t sortFunction;     /* sort type and options, as created (without the key-length bits) */
    uint32_t lockCount;        /* whole-file locks held (nesting depth) */
} SIP;

/* ErrorClassPack: GetErrorClass. */
typedef struct XEP {
    uint32_t func;             /* GET_ERROR_CLASS_XB */
    int32_t stat;              /* in: the code to classify; out: the code */
    uint32_t errClass;         /* out: error class (0 on Linux) */
    uint32_t action;           /* out: suggested action (0 on Linux) */
    uint32_t location;         /* out: error location (0 on Linux) */
} XEP;

/* The invalid list link (nextFlag -1). */
#define MARLIX_BAD_LINK ((void *)~(uintptr_t)0)

/* Progress record handed to the progress callback (system variable 43). */
typedef struct MarlixProgress {
    uint32_t reserved;
    uint32_t fileKind;         /* 1 data file, 0 index file */
    uint32_t handle;
    uint32_t percent;          /* 0 to 99; 0 when finished */
} MarlixProgress;

/* ------------------------------------------------------------------ */
/* Routines an application may install                                */
/* ------------------------------------------------------------------ */

/* Compare routine (system variables 1-19): < 0, 0, > 0.  With both keys null
 * it returns the address of the largest key of its order. */
typedef intptr_t (MARLIX_CALLBACK *MarlixCompareFn)(const void *key1, const void *key2, uint32_t keyLength, uint32_t handle);
/* Key-build routine (system variable 20). */
typedef int32_t (MARLIX_CALLBACK *MarlixKeyBuildFn)(uint32_t handle, const void *record, void *key, uint32_t *keyLength, uint32_t *sortFunction);
/* Key-expression compiler (system variable 21). */
typedef int32_t (MARLIX_CALLBACK *MarlixKeyCompileFn)(void *dataControlBlock, void *indexControlBlock, uint32_t *keyLength);
/* Progress callback (system variable 43): receives a MarlixProgress.  The
 * engine's stack is sound after the call whichever convention the routine
 * uses (it may or may not remove its argument). */
typedef void *(*MarlixProgressFn)(void *progressRecord);

/* Replaceable operating-system services, by vector slot (MARLIX_SERVICE:
 * the caller removes the arguments). */
typedef int32_t (MARLIX_SERVICE *MarlixCloseFileFn)(uint32_t handle);                                   /* 2 */
typedef int32_t (MARLIX_SERVICE *MarlixMakeDirFn)(const char *path);                                    /* 3 */
typedef int32_t (MARLIX_SERVICE *MarlixCreateFileFn)(char *path);                                       /* 4 */
typedef int32_t (MARLIX_SERVICE *MarlixDeleteFileFn)(const char *path);                                 /* 6 */
typedef int32_t (MARLIX_SERVICE *MarlixRenameFileFn)(const char *oldPath, const char *newPath);         /* 8 */
typedef int32_t (MARLIX_SERVICE *MarlixOpenFileFn)(const char *path, uint32_t mode, uint32_t *handle);  /* 9 */
typedef int32_t (MARLIX_SERVICE *MarlixReadFileFn)(uint32_t handle, uint32_t *count, void *buffer);     /* 10 */
typedef int32_t (MARLIX_SERVICE *MarlixSeekFileFn)(uint32_t handle, uint32_t method, int32_t *offset);  /* 11 */
typedef int32_t (MARLIX_SERVICE *MarlixCommitFileFn)(uint32_t handle);                                  /* 12 */
typedef int32_t (MARLIX_SERVICE *MarlixWriteFileFn)(uint32_t handle, uint32_t *count, const void *buffer); /* 13 */
typedef int32_t (MARLIX_SERVICE *MarlixLockRegionFn)(uint32_t handle, uint32_t flags, uint32_t offset, uint32_t length, uint32_t timeoutMs); /* 14 */
typedef int32_t (MARLIX_SERVICE *MarlixIsDriveRemoteFn)(uint32_t drive, uint32_t *isRemote, uint32_t *unused);   /* 15 */
typedef int32_t (MARLIX_SERVICE *MarlixIsHandleRemoteFn)(uint32_t handle, uint32_t *isRemote, uint32_t *unused); /* 16 */
typedef int32_t (MARLIX_SERVICE *MarlixAddExitRoutineFn)(void (*routine)(void));                        /* 17 */
typedef int32_t (MARLIX_SERVICE *MarlixRemoveExitRoutineFn)(void (*routine)(void));                     /* 18 */
typedef int32_t (MARLIX_SERVICE *MarlixFreeMemoryFn)(void *pointer);                                    /* 19 */
typedef int32_t (MARLIX_SERVICE *MarlixGetCollateTableFn)(uint32_t codePage, uint32_t countryCode, uint8_t *table256, uint32_t ansi); /* 20 */
typedef int32_t (MARLIX_SERVICE *MarlixGetCountryInfoFn)(uint32_t *codePage, uint32_t *countryCode, uint32_t ansi); /* 21 */
typedef int32_t (MARLIX_SERVICE *MarlixGetErrorClassFn)(int32_t code, uint32_t *errClass, uint32_t *action, uint32_t *location); /* 22 */
typedef uint32_t (MARLIX_SERVICE *MarlixGetMemoryAvailableFn)(void);                                    /* 23 */
typedef int32_t (MARLIX_SERVICE *MarlixGetTempDirFn)(char *buffer256);                                  /* 24 */
typedef int32_t (MARLIX_SERVICE *MarlixGetSystemInfoFn)(uint32_t *osVersion, uint32_t *msCounter, uint32_t *maxPath, uint32_t *maxComponent); /* 25 */
typedef int32_t (MARLIX_SERVICE *MarlixAllocateMemoryFn)(uint32_t size, void **pointer);               /* 26 */
typedef int32_t (MARLIX_SERVICE *MarlixSetHandleCountFn)(uint32_t *count);                              /* 27 */
typedef int32_t (MARLIX_SERVICE *MarlixGetDateTimeFn)(uint32_t *time, uint32_t *date, uint32_t *weekdayAndZone); /* 28 */
typedef int32_t (MARLIX_SERVICE *MarlixUpperCaseFn)(char *text, uint32_t maxLength);                    /* 29 */
typedef int32_t (MARLIX_SERVICE *MarlixCloseMutexFn)(uintptr_t mutex);                                  /* 30 */
typedef int32_t (MARLIX_SERVICE *MarlixCreateMutexFn)(uintptr_t *mutex);                                /* 31 */
typedef int32_t (MARLIX_SERVICE *MarlixReleaseMutexFn)(uintptr_t mutex);                                /* 32 */
typedef int32_t (MARLIX_SERVICE *MarlixRequestMutexFn)(uintptr_t mutex, uint32_t timeoutMs);            /* 33 */

#ifdef __cplusplus
}
#endif

/* clang-format on */
#endif /* MARLIX_H */

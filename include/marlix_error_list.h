/*
 * marlix_error_list.h - the one list of Marlix result codes.
 *
 * Each row is X(name, value, text): the constant's name, its number and a
 * short English message.  marlix.h makes the MLX_ constants from this list and
 * marlix_errors.h makes the message and name look-ups from it, so the codes
 * and their texts cannot drift apart.  To add a code, add one row here.
 *
 * Codes below 8192 are operating-system codes in the numbering that Windows
 * and OS/2 share; they pass through the engine unchanged.  8193 to 8199 are a
 * close that finished with problems (8192 plus the MLX_CLOSE_BIT_ bits).
 * 8610 and 8701 are warnings: the function did its work and still reports
 * the code.  C99 and C++.
 */
/* The public C headers keep their own hand-aligned layout (4-space C style,
 * aligned tables), which docs/make_reference.py reads: not formatted. */
/* clang-format off */
#ifndef MARLIX_ERROR_LIST_H
#define MARLIX_ERROR_LIST_H

/* Expands the row macro passed as X once per result code, with nothing between rows, so X must
   supply its own punctuation. The look-ups in marlix_errors.h turn each row into a case label, so
   a value used twice does not compile, and the text must be a string literal because it is
   returned as a static pointer. Those switches run before the range checks: 8194 has no row and so
   reaches close_texts[2], while a row added for it would hide that message. Each row but the last
   needs its trailing backslash, and notes between rows must be block comments, since a // comment
   would swallow the spliced rows after it. */
#define MARLIX_ERROR_LIST(X) \
    X(MLX_OK, 0, "no error") \
    \
    /* Operating-system codes, in the numbering Windows and OS/2 share. */ \
    X(MLX_OS_FILE_NOT_FOUND, 2, "file not found") \
    X(MLX_OS_PATH_NOT_FOUND, 3, "path not found") \
    X(MLX_OS_TOO_MANY_OPEN_FILES, 4, "too many open files") \
    X(MLX_OS_ACCESS_DENIED, 5, "access denied") \
    X(MLX_OS_INVALID_HANDLE, 6, "invalid file handle") \
    X(MLX_OS_NOT_ENOUGH_MEMORY, 8, "not enough memory") \
    X(MLX_OS_INVALID_DRIVE, 15, "no such drive") \
    X(MLX_OS_SHARING_VIOLATION, 32, "sharing violation: the file is open elsewhere in a conflicting mode") \
    X(MLX_OS_LOCK_VIOLATION, 33, "lock violation: the region is locked by someone else") \
    X(MLX_OS_HANDLE_EOF, 38, "end of file: fewer bytes than a header, node or record needs") \
    X(MLX_OS_DISK_FULL, 39, "disk full: fewer bytes written than asked") \
    X(MLX_OS_FILE_EXISTS, 80, "the file already exists") \
    X(MLX_OS_INVALID_PARAMETER, 87, "invalid parameter") \
    X(MLX_OS_OWNER_DIED, 105, "the thread that held the engine mutex ended without releasing it") \
    X(MLX_OS_OPEN_FAILED_EXISTS, 110, "open failed: the file exists") \
    X(MLX_OS_NOT_LOCKED, 158, "the region is not locked") \
    X(MLX_OS_ALREADY_EXISTS, 183, "the file already exists") \
    X(MLX_OS_FILENAME_TOO_LONG, 206, "file name too long") \
    X(MLX_OS_TIMEOUT, 640, "timed out waiting for the engine mutex") \
    \
    /* A close that finished with problems: 8192 + the sum of these bits. */ \
    X(MLX_CLOSE_PROBLEM, 8192, "the file was closed, with problems") \
    \
    /* General, argument and locking errors. */ \
    X(MLX_INVALID_FUNCTION, 8300, "invalid function code, or invalid MemoBypass operation") \
    X(MLX_NOT_INITIALISED, 8302, "the engine is not initialised: call Init first") \
    X(MLX_ALREADY_INITIALISED, 8303, "the engine is already initialised") \
    X(MLX_HANDLE_TABLE_FULL, 8304, "the handle table is full: 1024 files are open") \
    X(MLX_BAD_OS_HANDLE, 8305, "the operating system returned a file handle below 3") \
    X(MLX_HANDLE_UNKNOWN, 8306, "unknown handle, or the index's data file is not open") \
    X(MLX_HEADER_DIRTY, 8307, "the header has unwritten changes, so it is not read again") \
    X(MLX_WRONG_HANDLE_KIND, 8308, "handle of the wrong kind (an index where a data file is needed, or the reverse)") \
    X(MLX_TOO_MANY_PACKS, 8309, "too many packs in the list, or too many files in one transaction") \
    X(MLX_NULL_RECORD_BUFFER, 8310, "the record buffer pointer is null") \
    X(MLX_NULL_KEY_BUFFER, 8311, "the key buffer pointer is null") \
    X(MLX_NULL_MEMO_BUFFER, 8312, "the memo buffer pointer is null") \
    X(MLX_ITEM_OUT_OF_RANGE, 8314, "system variable or vector number out of range") \
    X(MLX_ITEM_READ_ONLY, 8315, "system variables 22 to 29 are read-only") \
    X(MLX_OFFSET_OVERFLOW, 8316, "a file offset beyond 32 bits or the largest allowed (system variables 40, 41)") \
    X(MLX_FILE_IN_USE, 8317, "the file is in use by a running operation (a call from inside one of its callbacks): close, rebuild, pack and Exit are refused") \
    X(MLX_ENGINE_FILE_HANDLE, 8318, "the handle belongs to an open data, memo or index file: close that file instead") \
    X(MLX_BAD_LIST_LINK, 8397, "a pack's nextFlag is -1, which is not a list link") \
    X(MLX_RELOCK_WITHOUT_LOCK, 8402, "relock of a file that holds no lock") \
    X(MLX_BACKUP_HEADER_UNDER_SHARED_LOCK, 8403, "backup refused: the header has unwritten changes and only a shared lock is held") \
    \
    /* Index, key, key-expression, rebuild and transaction errors. */ \
    X(MLX_KEY_NOT_FOUND, 8501, "key not found") \
    X(MLX_KEY_EXISTS, 8502, "key already in the index") \
    X(MLX_END_OF_INDEX, 8503, "end of index") \
    X(MLX_BEGINNING_OF_INDEX, 8504, "beginning of index") \
    X(MLX_INDEX_EMPTY, 8505, "the index holds no keys") \
    X(MLX_TREE_TOO_DEEP, 8507, "index tree too deep: more than 15 nodes above the one searched") \
    X(MLX_NODE_ZERO_READ, 8508, "node 0 named as a node to read: the index is damaged") \
    X(MLX_NODE_ZERO_WRITE, 8509, "node 0 named as a node to write") \
    X(MLX_BAD_NODE_POSITION, 8510, "inconsistent position within an index node") \
    X(MLX_OLD_INDEX_FORMAT, 8521, "the file is an index of an older format") \
    X(MLX_NOT_AN_INDEX, 8522, "not an index file") \
    X(MLX_BAD_KEY_LENGTH, 8523, "bad key length (0, or above 64)") \
    X(MLX_INDEX_STALE_HEADER, 8524, "the index file holds more nodes than its header counts (a header write was lost): writes are refused until Reindex") \
    X(MLX_INDEX_INCOMPLETE, 8525, "the index is an unfinished rebuild: it is refused until Reindex completes") \
    X(MLX_NO_KEY_COMPILER, 8531, "no key-expression compiler installed") \
    X(MLX_NO_KEY_BUILDER, 8532, "no key-build routine installed") \
    X(MLX_BAD_SORT_TYPE, 8533, "bad sort type, or no compare routine for it") \
    X(MLX_BAD_NODE_SIZE, 8534, "node size is not 512, 1024 or 2048") \
    X(MLX_NAME_NOT_TERMINATED, 8535, "a file name is not terminated within the maximum path length") \
    X(MLX_EXPR_END, 8541, "the key expression is empty") \
    X(MLX_EXPR_NOT_TERMINATED, 8542, "key expression not terminated within 160 bytes") \
    X(MLX_EXPR_NAME_TOO_LONG, 8543, "a name in the key expression is longer than 10 characters") \
    X(MLX_EXPR_BAD_FIELD, 8544, "key expression: no such field, or an unexpected token") \
    X(MLX_EXPR_TOO_MANY_PARTS, 8545, "key expression: too many parts or names") \
    X(MLX_EXPR_BAD_SUBSTR, 8546, "key expression: malformed SUBSTR") \
    X(MLX_EXPR_SUBSTR_RANGE, 8547, "key expression: SUBSTR range beyond the end of the field") \
    X(MLX_EXPR_MISSING_TOKEN, 8548, "key expression: an expected token is missing") \
    X(MLX_REINDEX_BUFFER_TOO_SMALL, 8551, "rebuild: the work buffer cannot hold one sort run") \
    X(MLX_REINDEX_TOO_MANY_RUNS, 8552, "rebuild: too many sort runs") \
    X(MLX_REINDEX_MERGE_BUFFER_TOO_SMALL, 8553, "rebuild: the merge buffer is too small for the number of runs") \
    X(MLX_ENUMERATOR_EXHAUSTED, 8554, "no duplicate enumerator left: a key of this value has enumerator 0xFFFF") \
    X(MLX_INSERT_BAD_RECNO, 8561, "Insert: a pack's recNo is positive (use 0, 0x80000000 or minus a record number)") \
    X(MLX_INSERT_NO_PREVIOUS_RECORD, 8562, "Insert: same-record form with no previous record in the list") \
    X(MLX_INSERT_OTHER_DATA_FILE, 8563, "Insert: same-record form names another data file") \
    X(MLX_INSERT_UNDO_KEY_FAILED, 8564, "Insert undo: removing a stored key failed") \
    X(MLX_INSERT_UNDO_DATA_FAILED, 8565, "Insert undo: restoring a data file's record count failed") \
    X(MLX_UPDATE_NO_RECORD, 8571, "Update: no pack in the list names a record") \
    X(MLX_UPDATE_RECORD_MISSING, 8572, "Update: a pack's recNo is negative") \
    X(MLX_UPDATE_UNDO_RECORD_FAILED, 8573, "Update undo: rewriting an old record failed") \
    X(MLX_UPDATE_UNDO_NEW_KEY_FAILED, 8574, "Update undo: removing a new key failed") \
    X(MLX_UPDATE_UNDO_OLD_KEY_FAILED, 8575, "Update undo: storing an old key again failed") \
    \
    /* Data-file, field and record errors. */ \
    X(MLX_NO_LINKED_DATA_FILE, 8601, "the index has no linked data file") \
    X(MLX_FIELD_NAME_UNTERMINATED, 8602, "a field name fills all 11 bytes") \
    X(MLX_RECORD_TOO_LONG, 8603, "record length (tag byte and fields) above 65535") \
    X(MLX_NO_SUCH_FIELD, 8604, "no field of that name") \
    X(MLX_FIELD_OUT_OF_RANGE, 8605, "field count or field number out of range") \
    X(MLX_ZERO_LENGTH, 8606, "record length or header length is 0") \
    X(MLX_PACK_BUFFER_TOO_SMALL, 8607, "PackRecords buffer (system variable 32) smaller than one record") \
    X(MLX_BAD_RECORD_NUMBER, 8609, "record number 0 or beyond the record count") \
    X(MLX_SKIP_TAG, 8610, "warning: the record's tag byte is the skip-tag character; the key was built") \
    X(MLX_MEMO_FIELD_WITHOUT_MEMO_FILE, 8611, "a memo field needs a file identifier that has a memo file") \
    X(MLX_DATA_STALE_HEADER, 8612, "the data file holds more whole records than its header counts (a header write was lost): writes are refused until the count is recovered") \
    X(MLX_DATA_CUT_SHORT, 8613, "the data file holds fewer records than its header counts (the file was cut short): writes are refused until the count is recovered") \
    \
    /* Memo errors. */ \
    X(MLX_MEMO_NOT_OPENED, 8701, "warning: the data file is open but its memo file could not be opened") \
    X(MLX_NO_MEMO_FILE, 8702, "the data file has no memo file open") \
    X(MLX_MEMO_BLOCK_TOO_SMALL, 8703, "memo block size below 24") \
    X(MLX_NOT_A_MEMO_BLOCK, 8704, "not the start of a memo: a wrong memo number, or a freed memo") \
    X(MLX_MEMO_OFFSET_BEYOND_END, 8705, "memo offset at or beyond the end of the memo") \
    X(MLX_MEMO_NUMBER_ZERO, 8706, "memo number 0") \
    X(MLX_FREE_BLOCK_IN_USE, 8707, "memo free list damaged: an entry is a block in use") \
    X(MLX_BLOCK_NUMBER_ZERO, 8708, "block number 0 where a memo or free block is needed") \
    X(MLX_MEMO_BYTES_ZERO, 8709, "memo byte count is 0") \
    X(MLX_MEMO_SHORTEN_GROWS, 8710, "memo shortening asks for more bytes than the memo holds") \
    X(MLX_MEMO_DAMAGED, 8711, "memo file damaged: a memo runs past the end of the file or has no end mark") \
    X(MLX_MEMO_TEXT_HOLDS_END_MARK, 8712, "the memo text would hold an end mark of a dBASE III memo file (0x1A before 0x1A or 0x00)") \
    X(MLX_MEMO_BLOCK_TOO_LARGE, 8713, "memo block size above 65536") \
    X(MLX_MEMO_BEYOND_END, 8714, "a memo free-list link points far beyond the end of the memo file")

/* clang-format on */
#endif /* MARLIX_ERROR_LIST_H */

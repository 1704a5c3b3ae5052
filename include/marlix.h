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
#ifndef MARLIX_H
#define MARLIX_H

#include <stdint.h>

#include "marlix_error_list.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define MARLIX_API __attribute__((visibility("default")))
#else
#define MARLIX_API
#endif

/* The entry point: returns 0, an error code, or a list position. */
MARLIX_API int32_t MARLIX(void *pack);

/* Engine version reported by Init (major * 1000 + minor) and platform code. */
#define MARLIX_VERSION 2503
#define MARLIX_PLATFORM_LINUX 6

/* ------------------------------------------------------------------ */
/* Function codes                                                      */
/* ------------------------------------------------------------------ */
enum {
    INIT_XB = 1,
    EXIT_XB = 2,
    MEMORY_XB = 4,
    BACKUP_FILE_XB = 6,
    STAT_HANDLE_XB = 7,
    GET_ERROR_CLASS_XB = 8,
    QUERY_SYSVARS_XB = 10,
    SET_SYSVARS_XB = 11,
    SET_DVMON_XB = 12,
    QUERY_VECTORS_XB = 13,
    SET_VECTORS_XB = 14,
    CREATE_DATA_XB = 20,
    OPEN_DATA_XB = 21,
    CLOSE_DATA_XB = 22,
    STAT_DATA_XB = 23,
    READ_DATA_HEADER_XB = 24,
    FLUSH_DATA_HEADER_XB = 25,
    COPY_DATA_HEADER_XB = 26,
    ZAP_DATA_HEADER_XB = 27,
    CREATE_INDEX_XB = 30,
    OPEN_INDEX_XB = 31,
    CLOSE_INDEX_XB = 32,
    STAT_INDEX_XB = 33,
    READ_INDEX_HEADER_XB = 34,
    FLUSH_INDEX_HEADER_XB = 35,
    COPY_INDEX_HEADER_XB = 36,
    ZAP_INDEX_HEADER_XB = 37,
    GET_DESCRIPTOR_XB = 40,
    GET_RECORD_XB = 41,
    ADD_RECORD_XB = 42,
    UPDATE_RECORD_XB = 43,
    DELETE_RECORD_XB = 44,
    UNDELETE_RECORD_XB = 45,
    DEBUMP_RECORD_XB = 46,
    PACK_RECORDS_XB = 47,
    GET_MEMO_SIZE_XB = 50,
    GET_MEMO_XB = 51,
    ADD_MEMO_XB = 52,
    UPDATE_MEMO_XB = 53,
    DELETE_MEMO_XB = 54,
    MEMO_BYPASS_XB = 59,
    FIRST_KEY_XB = 60,
    EQUAL_KEY_XB = 61,
    NEXT_KEY_XB = 62,
    PREV_KEY_XB = 63,
    LAST_KEY_XB = 64,
    STORE_KEY_XB = 65,
    DELETE_KEY_XB = 66,
    BUILD_KEY_XB = 67,
    GET_CURRENT_KEY_XB = 68,
    GET_KEY_FOR_RECORD_XB = 69,
    GET_FIRST_XB = 70,
    GET_EQUAL_XB = 71,
    GET_NEXT_XB = 72,
    GET_PREV_XB = 73,
    GET_LAST_XB = 74,
    INSERT_XB = 75,
    UPDATE_XB = 76,
    REINDEX_XB = 77,
    LOCK_XB = 80,
    UNLOCK_XB = 81,
    LOCK_INDEX_XB = 82,
    UNLOCK_INDEX_XB = 83,
    LOCK_DATA_XB = 84,
    UNLOCK_DATA_XB = 85,
    CHECK_REMOTE_XB = 86,
    RELOCK_XB = 87,
    RELOCK_INDEX_XB = 88,
    RELOCK_DATA_XB = 89,
    DELETE_FILE_DOS_XB = 90,
    RENAME_FILE_DOS_XB = 91,
    CREATE_FILE_DOS_XB = 92,
    OPEN_FILE_DOS_XB = 93,
    SEEK_FILE_DOS_XB = 94,
    READ_FILE_DOS_XB = 95,
    WRITE_FILE_DOS_XB = 96,
    CLOSE_FILE_DOS_XB = 97,
    ACCESS_FILE_DOS_XB = 98,
    EXPAND_FILE_DOS_XB = 99,
    MAKE_DIR_DOS_XB = 100,
    COMMIT_FILE_DOS_XB = 101,
    EQUAL_OR_GREATER_KEY_XB = 110,
    EQUAL_OR_LESSER_KEY_XB = 111,
    GET_EQUAL_OR_GREATER_XB = 112,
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

/* Data-file version byte (CDP.fileID; SDP.fileID reports it).  A data file
 * has a memo file exactly when its version byte has both bits of
 * MLX_DBF_MEMO_BITS set: CreateData then creates the memo file (name.dbt)
 * beside it and OpenData opens it.  (0x83 has only one of the two bits, so
 * the engine gives such a file no memo file.) */
enum {
    MLX_DBF_III = 0x03,        /* plain data file, no memo file */
    MLX_DBF_IV_MEMO = 0x8B,    /* data file with a memo file */
    MLX_DBF_MEMO_BITS = 0x88   /* both set: the file has a memo file */
};
#define MLX_DBF_HAS_MEMO(fileID) ((((uint32_t)(fileID)) & 0x88u) == 0x88u)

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

/* Field descriptor record: the 32-byte layout of a data-file field descriptor. */
typedef struct FD {
    char fieldName[11];        /* up to 10 characters, zero-padded */
    char fieldType;            /* C, N, D, L, M, ... */
    uint32_t fieldDA;          /* field data address, copied as it stands */
    uint8_t fieldLen;
    uint8_t fieldDC;           /* decimal count */
    uint16_t altFieldLength;   /* used when fieldLen is 0 */
    uint8_t reserved[12];
} FD;

typedef struct AP {
    uint32_t func;
    int32_t stat;
    uint32_t handle;
    int32_t recNo;
    void *recData;
    void *keyData;
    struct AP *nextFlag;       /* 0 ends a list; MARLIX_BAD_LINK is invalid */
} AP;

typedef struct CDP {
    uint32_t func;
    int32_t stat;
    const char *filename;
    uint32_t noFields;
    FD *fieldListPtr;          /* field names are upper-cased in place */
    uint32_t fileID;
} CDP;

typedef struct CIP {
    uint32_t func;
    int32_t stat;
    const char *filename;
    const char *keyExp;
    int32_t xbLink;            /* data-file handle, or -1 for caller-built keys */
    uint32_t sortFunction;
    uint32_t codePage;
    uint32_t countryCode;
    const uint8_t *collateTable;
    uint32_t nodeSize;
} CIP;

typedef struct CP {
    uint32_t func;
    int32_t stat;
    int32_t handle;            /* BackupFile: negative skips the memo file */
    const char *filename;
} CP;

typedef struct DFP {
    uint32_t func;
    int32_t stat;
    const char *filename;
    uint32_t handle;
    uint32_t asMode;
    uint32_t bytes;
    int32_t seekTo;
    uint32_t method;
    void *bufferData;
    uint32_t attr;
    const char *newName;
} DFP;

typedef struct DP {
    uint32_t func;
    int32_t stat;
    uint32_t handle;
    uint32_t fieldNumber;
    uint32_t fieldOffset;
    struct FD FD;              /* the field descriptor */
} DP;

typedef struct HP {
    uint32_t func;
    int32_t stat;
    uint32_t handle;
} HP;

typedef void (*MarlixExitRoutine)(void);

typedef struct IP {
    uint32_t func;
    int32_t stat;
    uint32_t JFTsize;
    uint32_t versionDOS;
    uint32_t versionMarlix;
    uint32_t versionOS;
    MarlixExitRoutine exitPtr;
} IP;

typedef struct EP {
    uint32_t func;
    int32_t stat;
} EP;

typedef struct LP {
    uint32_t func;
    int32_t stat;
    uint32_t handle;
    uint32_t xlMode;
    uint32_t dlMode;
    uint32_t recStart;
    uint32_t recCount;
    struct LP *nextFlag;
} LP;

typedef struct MDP {
    uint32_t func;
    int32_t stat;
    uint32_t dbfHandle;
    uint32_t memoBypass;
    void *memoData;
    uint32_t memoNo;
    uint32_t memoOffset;
    uint32_t memoBytes;
} MDP;

typedef struct MP {
    uint32_t func;
    int32_t stat;
    uint32_t memory;
} MP;

typedef struct OP {
    uint32_t func;
    int32_t stat;
    uint32_t handle;
    const char *filename;
    uint32_t asMode;
    int32_t xbLink;
} OP;

typedef struct QSP {
    uint32_t func;
    int32_t stat;
    uint32_t item;
    uintptr_t itemValue;
} QSP;

typedef struct RP {
    uint32_t func;
    int32_t stat;
    uint32_t handle;
    uint32_t drive;
    uint32_t isRemote;
    uint32_t flags;
    uint32_t isShare;
} RP;

typedef struct SDP {
    uint32_t func;
    int32_t stat;
    uint32_t handle;
    uint32_t fileType;
    uint32_t flags;
    uint32_t progress;
    uint32_t morePtr;
    uint32_t fields;
    uint32_t asMode;
    const char *filename;
    uint32_t fileID;
    uint32_t lastUpdate;       /* year * 65536 + month * 256 + day */
    uint32_t records;
    uint32_t recordLength;
    uint32_t xactionFlag;
    uint32_t encryptFlag;
    const void *herePtr;
    uint32_t memoHandle;
    uint32_t memoBlockSize;
    uint32_t memoFlags;
    uint32_t memoLastRecord;
    uint32_t memoLastSize;
    uint32_t lockCount;
} SDP;

typedef struct SHP {
    uint32_t func;
    int32_t stat;
    uint32_t handle;
    int32_t ID;                /* 1 data file, 0 index file, -1 not ours */
} SHP;

typedef struct SIP {
    uint32_t func;
    int32_t stat;
    uint32_t handle;
    uint32_t fileType;
    uint32_t flags;
    uint32_t progress;
    uint32_t morePtr;
    int32_t xbLink;
    uint32_t asMode;
    const char *filename;
    uint32_t fileID;           /* the four signature bytes */
    const char *keyExp;
    uint32_t keys;
    uint32_t keyLength;
    uint32_t keyRecNo;
    const void *key;
    const void *herePtr;
    uint32_t codePage;
    uint32_t countryCode;
    const uint8_t *collateTable;
    uint32_t nodeSize;
    uint32_t sortFunction;
    uint32_t lockCount;
} SIP;

typedef struct XEP {
    uint32_t func;
    int32_t stat;
    uint32_t errClass;
    uint32_t action;
    uint32_t location;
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
typedef intptr_t (*MarlixCompareFn)(const void *key1, const void *key2, uint32_t keyLength, uint32_t handle);
/* Key-build routine (system variable 20). */
typedef int32_t (*MarlixKeyBuildFn)(uint32_t handle, const void *record, void *key, uint32_t *keyLength, uint32_t *sortFunction);
/* Key-expression compiler (system variable 21). */
typedef int32_t (*MarlixKeyCompileFn)(void *dataControlBlock, void *indexControlBlock, uint32_t *keyLength);
/* Progress callback (system variable 43): receives a MarlixProgress. */
typedef void *(*MarlixProgressFn)(void *progressRecord);

/* Replaceable operating-system services, by vector slot. */
typedef int32_t (*MarlixCloseFileFn)(uint32_t handle);                                   /* 2 */
typedef int32_t (*MarlixMakeDirFn)(const char *path);                                    /* 3 */
typedef int32_t (*MarlixCreateFileFn)(char *path);                                       /* 4 */
typedef int32_t (*MarlixDeleteFileFn)(const char *path);                                 /* 6 */
typedef int32_t (*MarlixRenameFileFn)(const char *oldPath, const char *newPath);         /* 8 */
typedef int32_t (*MarlixOpenFileFn)(const char *path, uint32_t mode, uint32_t *handle);  /* 9 */
typedef int32_t (*MarlixReadFileFn)(uint32_t handle, uint32_t *count, void *buffer);     /* 10 */
typedef int32_t (*MarlixSeekFileFn)(uint32_t handle, uint32_t method, int32_t *offset);  /* 11 */
typedef int32_t (*MarlixCommitFileFn)(uint32_t handle);                                  /* 12 */
typedef int32_t (*MarlixWriteFileFn)(uint32_t handle, uint32_t *count, const void *buffer); /* 13 */
typedef int32_t (*MarlixLockRegionFn)(uint32_t handle, uint32_t flags, uint32_t offset, uint32_t length, uint32_t timeoutMs); /* 14 */
typedef int32_t (*MarlixIsDriveRemoteFn)(uint32_t drive, uint32_t *isRemote, uint32_t *unused);   /* 15 */
typedef int32_t (*MarlixIsHandleRemoteFn)(uint32_t handle, uint32_t *isRemote, uint32_t *unused); /* 16 */
typedef int32_t (*MarlixAddExitRoutineFn)(void (*routine)(void));                        /* 17 */
typedef int32_t (*MarlixRemoveExitRoutineFn)(void (*routine)(void));                     /* 18 */
typedef int32_t (*MarlixFreeMemoryFn)(void *pointer);                                    /* 19 */
typedef int32_t (*MarlixGetCollateTableFn)(uint32_t codePage, uint32_t countryCode, uint8_t *table256, uint32_t ansi); /* 20 */
typedef int32_t (*MarlixGetCountryInfoFn)(uint32_t *codePage, uint32_t *countryCode, uint32_t ansi); /* 21 */
typedef int32_t (*MarlixGetErrorClassFn)(int32_t code, uint32_t *errClass, uint32_t *action, uint32_t *location); /* 22 */
typedef uint32_t (*MarlixGetMemoryAvailableFn)(void);                                    /* 23 */
typedef int32_t (*MarlixGetTempDirFn)(char *buffer256);                                  /* 24 */
typedef int32_t (*MarlixGetSystemInfoFn)(uint32_t *osVersion, uint32_t *msCounter, uint32_t *maxPath, uint32_t *maxComponent); /* 25 */
typedef int32_t (*MarlixAllocateMemoryFn)(uint32_t size, void **pointer);               /* 26 */
typedef int32_t (*MarlixSetHandleCountFn)(uint32_t *count);                              /* 27 */
typedef int32_t (*MarlixGetDateTimeFn)(uint32_t *time, uint32_t *date, uint32_t *weekdayAndZone); /* 28 */
typedef int32_t (*MarlixUpperCaseFn)(char *text, uint32_t maxLength);                    /* 29 */
typedef int32_t (*MarlixCloseMutexFn)(uintptr_t mutex);                                  /* 30 */
typedef int32_t (*MarlixCreateMutexFn)(uintptr_t *mutex);                                /* 31 */
typedef int32_t (*MarlixReleaseMutexFn)(uintptr_t mutex);                                /* 32 */
typedef int32_t (*MarlixRequestMutexFn)(uintptr_t mutex, uint32_t timeoutMs);            /* 33 */

#ifdef __cplusplus
}
#endif

#endif /* MARLIX_H */

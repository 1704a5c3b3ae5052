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
enum {
    SYSVAR_TABLE_ADDRESS = 0,
    SYSVAR_COMPARE_FIRST = 1,      /* items 1..19: compare routine of sort type n */
    SYSVAR_COMPARE_LAST = 19,
    SYSVAR_KEY_BUILDER = 20,
    SYSVAR_KEY_COMPILER = 21,
    SYSVAR_RESERVED_22 = 22,
    SYSVAR_RESERVED_25 = 25,
    SYSVAR_ALLOC_COUNTERS = 26,    /* low 16 bits allocations, high 16 bits frees */
    SYSVAR_CONSTANT_999 = 27,
    SYSVAR_HANDLE_CAPACITY = 28,
    SYSVAR_MUTEX = 29,
    SYSVAR_LOCK_WAIT = 30,         /* milliseconds */
    SYSVAR_MUTEX_WAIT = 31,        /* milliseconds; all ones = no limit */
    SYSVAR_PACK_BUFFER_SIZE = 32,
    SYSVAR_REINDEX_BUFFER_SIZE = 33,
    SYSVAR_REINDEX_FILL = 34,      /* percent */
    SYSVAR_REINDEX_DIRECTORY = 35, /* address of a directory path, or 0 */
    SYSVAR_SKIP_TAG = 36,
    SYSVAR_COMMIT_EACH_PACK = 37,
    SYSVAR_MEMO_BLOCK_SIZE = 38,
    SYSVAR_MEMO_EXTENSION = 39,    /* three characters, low byte first */
    SYSVAR_MAX_DATA_OFFSET = 40,
    SYSVAR_MAX_INDEX_OFFSET = 41,
    SYSVAR_NAVIGATION_FLAGS = 42,  /* bit 0: re-position on the pack's key */
    SYSVAR_PROGRESS_CALLBACK = 43,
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

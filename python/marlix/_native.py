"""The engine library and its parameter packs, as ctypes sees them.

The library is found next to this package (libmarlix.so copied beside it),
through the MARLIX_LIBRARY environment variable (a path), or on the loader's
path.  The pack layouts are those of include/marlix.h on a 64-bit build:
32-bit numbers and native pointers in their documented order, natural
alignment.  Everything here is private to the package.
"""
import ctypes
import ctypes.util
import os
import re

u32 = ctypes.c_uint32
i32 = ctypes.c_int32
ptr = ctypes.c_void_p
uptr = ctypes.c_size_t


def _load():
    here = os.path.dirname(os.path.abspath(__file__))
    candidates = []
    env = os.environ.get('MARLIX_LIBRARY')
    if env:
        candidates.append(env)
    candidates.append(os.path.join(here, 'libmarlix.so'))
    found = ctypes.util.find_library('marlix')
    candidates += ['libmarlix.so', found] if found else ['libmarlix.so']
    errors = []
    for path in candidates:
        if env and path != env and errors:
            break  # an explicit MARLIX_LIBRARY that fails is the answer
        try:
            return ctypes.CDLL(path)
        except OSError as e:
            errors.append('%s: %s' % (path, e))
    raise ImportError('libmarlix.so not found (set MARLIX_LIBRARY): ' + '; '.join(errors))


lib = _load()
MARLIX = lib.MARLIX
MARLIX.argtypes = [ptr]
MARLIX.restype = i32


def call(pack, func):
    """Sets the pack's function code and sends it; returns the result."""
    pack.func = func
    return MARLIX(ctypes.addressof(pack))


class FD(ctypes.Structure):
    _fields_ = [('fieldName', ctypes.c_char * 11), ('fieldType', ctypes.c_char), ('fieldDA', u32),
                ('fieldLen', ctypes.c_uint8), ('fieldDC', ctypes.c_uint8), ('altFieldLength', ctypes.c_uint16),
                ('reserved', ctypes.c_uint8 * 12)]


class AP(ctypes.Structure):
    pass


AP._fields_ = [('func', u32), ('stat', i32), ('handle', u32), ('recNo', i32), ('recData', ptr), ('keyData', ptr),
               ('nextFlag', ptr)]


def _pack(name, fields):
    return type(name, (ctypes.Structure,), {'_fields_': [('func', u32), ('stat', i32)] + fields})


CDP = _pack('CDP', [('filename', ctypes.c_char_p), ('noFields', u32), ('fieldListPtr', ptr), ('fileID', u32)])
CIP = _pack('CIP', [('filename', ctypes.c_char_p), ('keyExp', ctypes.c_char_p), ('xbLink', i32),
                    ('sortFunction', u32), ('codePage', u32), ('countryCode', u32), ('collateTable', ptr),
                    ('nodeSize', u32)])
DP = _pack('DP', [('handle', u32), ('fieldNumber', u32), ('fieldOffset', u32), ('FD', FD)])
HP = _pack('HP', [('handle', u32)])
IP = _pack('IP', [('JFTsize', u32), ('versionDOS', u32), ('versionMarlix', u32), ('versionOS', u32),
                  ('exitPtr', ptr)])
EP = _pack('EP', [])
DFP = _pack('DFP', [('filename', ctypes.c_char_p), ('handle', u32), ('asMode', u32), ('bytes', u32), ('seekTo', i32),
                    ('method', u32), ('bufferData', ptr), ('attr', u32), ('newName', ctypes.c_char_p)])
LP = _pack('LP', [('handle', u32), ('xlMode', u32), ('dlMode', u32), ('recStart', u32), ('recCount', u32),
                  ('nextFlag', ptr)])
MDP = _pack('MDP', [('dbfHandle', u32), ('memoBypass', u32), ('memoData', ptr), ('memoNo', u32),
                    ('memoOffset', u32), ('memoBytes', u32)])
OP = _pack('OP', [('handle', u32), ('filename', ctypes.c_char_p), ('asMode', u32), ('xbLink', i32)])
QSP = _pack('QSP', [('item', u32), ('itemValue', uptr)])
SDP = _pack('SDP', [('handle', u32), ('fileType', u32), ('flags', u32), ('progress', u32), ('morePtr', u32),
                    ('fields', u32), ('asMode', u32), ('filename', ptr), ('fileID', u32), ('lastUpdate', u32),
                    ('records', u32), ('recordLength', u32), ('xactionFlag', u32), ('encryptFlag', u32),
                    ('herePtr', ptr), ('memoHandle', u32), ('memoBlockSize', u32), ('memoFlags', u32),
                    ('memoLastRecord', u32), ('memoLastSize', u32), ('lockCount', u32)])
SIP = _pack('SIP', [('handle', u32), ('fileType', u32), ('flags', u32), ('progress', u32), ('morePtr', u32),
                    ('xbLink', i32), ('asMode', u32), ('filename', ptr), ('fileID', u32), ('keyExp', ctypes.c_char_p),
                    ('keys', u32), ('keyLength', u32), ('keyRecNo', u32), ('key', ptr), ('herePtr', ptr),
                    ('codePage', u32), ('countryCode', u32), ('collateTable', ptr), ('nodeSize', u32),
                    ('sortFunction', u32), ('lockCount', u32)])

assert ctypes.sizeof(AP) == 40 and ctypes.sizeof(FD) == 32

# Function codes and named values, read from the public header installed
# beside this module (a link to include/marlix.h in the source tree).
def _read_header():
    here = os.path.dirname(os.path.abspath(__file__))
    for path in (os.path.join(here, 'marlix.h'), os.path.join(here, '..', '..', 'include', 'marlix.h')):
        try:
            with open(path, encoding='ascii') as f:
                text = f.read()
        except OSError:
            continue
        names = {}
        for name, value in re.findall(r'\b(\w+)\s*=\s*(0x[0-9A-Fa-f]+|\d+)\s*[,}\n/]', text):
            names[name] = int(value, 0)
        for name, value in re.findall(r'#define\s+(MLX_\w+)\s+(0x[0-9A-Fa-f]+|\d+)u?\b', text):
            names[name] = int(value, 0)
        return names
    raise ImportError('marlix.h not found beside the marlix package')


_H = _read_header()
INIT, EXIT, QUERY_SYSVARS, SET_SYSVARS = _H['INIT_XB'], _H['EXIT_XB'], _H['QUERY_SYSVARS_XB'], _H['SET_SYSVARS_XB']
CREATE_DATA, OPEN_DATA, CLOSE_DATA = _H['CREATE_DATA_XB'], _H['OPEN_DATA_XB'], _H['CLOSE_DATA_XB']
STAT_DATA, READ_DATA_HEADER, FLUSH_DATA_HEADER = _H['STAT_DATA_XB'], _H['READ_DATA_HEADER_XB'], _H['FLUSH_DATA_HEADER_XB']
CREATE_INDEX, OPEN_INDEX, CLOSE_INDEX = _H['CREATE_INDEX_XB'], _H['OPEN_INDEX_XB'], _H['CLOSE_INDEX_XB']
STAT_INDEX, FLUSH_INDEX_HEADER = _H['STAT_INDEX_XB'], _H['FLUSH_INDEX_HEADER_XB']
GET_DESCRIPTOR, GET_RECORD, ADD_RECORD = _H['GET_DESCRIPTOR_XB'], _H['GET_RECORD_XB'], _H['ADD_RECORD_XB']
UPDATE_RECORD, DELETE_RECORD, UNDELETE_RECORD = _H['UPDATE_RECORD_XB'], _H['DELETE_RECORD_XB'], _H['UNDELETE_RECORD_XB']
PACK_RECORDS = _H['PACK_RECORDS_XB']
GET_MEMO_SIZE, GET_MEMO, ADD_MEMO = _H['GET_MEMO_SIZE_XB'], _H['GET_MEMO_XB'], _H['ADD_MEMO_XB']
UPDATE_MEMO, DELETE_MEMO = _H['UPDATE_MEMO_XB'], _H['DELETE_MEMO_XB']
BUILD_KEY, GET_CURRENT_KEY, GET_KEY_FOR_RECORD = _H['BUILD_KEY_XB'], _H['GET_CURRENT_KEY_XB'], _H['GET_KEY_FOR_RECORD_XB']
GET_FIRST, GET_EQUAL, GET_NEXT = _H['GET_FIRST_XB'], _H['GET_EQUAL_XB'], _H['GET_NEXT_XB']
GET_PREV, GET_LAST = _H['GET_PREV_XB'], _H['GET_LAST_XB']
INSERT, UPDATE, REINDEX = _H['INSERT_XB'], _H['UPDATE_XB'], _H['REINDEX_XB']
LOCK_INDEX, UNLOCK_INDEX, RELOCK_INDEX = _H['LOCK_INDEX_XB'], _H['UNLOCK_INDEX_XB'], _H['RELOCK_INDEX_XB']
LOCK_DATA, UNLOCK_DATA, RELOCK_DATA = _H['LOCK_DATA_XB'], _H['UNLOCK_DATA_XB'], _H['RELOCK_DATA_XB']
GET_EQUAL_OR_GREATER, GET_EQUAL_OR_LESSER = _H['GET_EQUAL_OR_GREATER_XB'], _H['GET_EQUAL_OR_LESSER_XB']
OPEN_FILE_DOS, SEEK_FILE_DOS = _H['OPEN_FILE_DOS_XB'], _H['SEEK_FILE_DOS_XB']
READ_FILE_DOS, CLOSE_FILE_DOS = _H['READ_FILE_DOS_XB'], _H['CLOSE_FILE_DOS_XB']

FUNCTION_NAMES = {
    INIT: 'Init', EXIT: 'Exit', SET_SYSVARS: 'SetSysVars', QUERY_SYSVARS: 'QuerySysVars',
    CREATE_DATA: 'CreateData', OPEN_DATA: 'OpenData', CLOSE_DATA: 'CloseData', STAT_DATA: 'StatData',
    READ_DATA_HEADER: 'ReadDataHeader', FLUSH_DATA_HEADER: 'FlushDataHeader', CREATE_INDEX: 'CreateIndex',
    OPEN_INDEX: 'OpenIndex', CLOSE_INDEX: 'CloseIndex', STAT_INDEX: 'StatIndex',
    FLUSH_INDEX_HEADER: 'FlushIndexHeader', GET_DESCRIPTOR: 'GetDescriptor', GET_RECORD: 'GetRecord',
    ADD_RECORD: 'AddRecord', UPDATE_RECORD: 'UpdateRecord', DELETE_RECORD: 'DeleteRecord',
    UNDELETE_RECORD: 'UndeleteRecord', PACK_RECORDS: 'PackRecords', GET_MEMO_SIZE: 'GetMemoSize',
    GET_MEMO: 'GetMemo', ADD_MEMO: 'AddMemo', UPDATE_MEMO: 'UpdateMemo', DELETE_MEMO: 'DeleteMemo',
    BUILD_KEY: 'BuildKey', GET_CURRENT_KEY: 'GetCurrentKey', GET_KEY_FOR_RECORD: 'GetKeyForRecord',
    GET_FIRST: 'GetFirst', GET_EQUAL: 'GetEqual', GET_NEXT: 'GetNext', GET_PREV: 'GetPrev', GET_LAST: 'GetLast',
    INSERT: 'Insert', UPDATE: 'Update', REINDEX: 'Reindex', LOCK_INDEX: 'LockIndex', UNLOCK_INDEX: 'UnlockIndex',
    LOCK_DATA: 'LockData', UNLOCK_DATA: 'UnlockData', RELOCK_INDEX: 'RelockIndex', RELOCK_DATA: 'RelockData',
    GET_EQUAL_OR_GREATER: 'GetEqualOrGreater', GET_EQUAL_OR_LESSER: 'GetEqualOrLesser',
}

OPEN_READ_ONLY, OPEN_READ_WRITE = _H['MLX_OPEN_READ_ONLY'], _H['MLX_OPEN_READ_WRITE']
DENY_READ_WRITE, DENY_NONE = _H['MLX_DENY_READ_WRITE'], _H['MLX_DENY_NONE']
DBF_III, DBF_IV_MEMO = _H['MLX_DBF_III'], _H['MLX_DBF_IV_MEMO']
SORT_BYTES, SORT_NATIONAL, SORT_DUPLICATES = _H['MLX_SORT_BYTES'], _H['MLX_SORT_NATIONAL'], _H['MLX_SORT_DUPLICATES']
INSERT_NEW_RECORD = _H['MLX_INSERT_NEW_RECORD']
INSERT_SAME_RECORD = -0x80000000  # MLX_INSERT_SAME_RECORD, INT32_MIN
SYSVAR_MUTEX_WAIT, SYSVAR_PROGRESS_CALLBACK = _H['SYSVAR_MUTEX_WAIT'], _H['SYSVAR_PROGRESS_CALLBACK']
WAIT_FOREVER = _H['MLX_WAIT_FOREVER']
PROGRESS_FN = ctypes.CFUNCTYPE(ptr, ptr)
COMPARE_FN = ctypes.CFUNCTYPE(ctypes.c_ssize_t, ptr, ptr, u32, u32)

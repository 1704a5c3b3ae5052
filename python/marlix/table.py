"""Tables: an open data file (and its memo file), its records as dicts or
named tuples, and the indexes opened on it, which append(), update() and
pack() keep current."""
import atexit
import builtins
import collections
import contextlib
import ctypes
import os
import threading

from . import _native as n
from . import orders
from .errors import FieldError, MarlixError
from .values import (CODE_PAGE_LANGUAGES, LANGUAGE_CODE_PAGES, Field, encode, memo_number, parse_fields,
                     record_decoder)

_engine_lock = threading.Lock()
_generation = [0]  # bumped at every Init and Exit; a handle is valid only in its generation


def _check(rc, func, detail=''):
    if rc != 0:
        raise MarlixError(rc, n.FUNCTION_NAMES.get(func, 'MARLIX'), detail)


def start(handles=255):
    """Initialises the engine (done by the first open or create) and installs
    the numeric and date orders.  Exit runs when the interpreter ends."""
    with _engine_lock:
        if _generation[0] % 2 == 1:
            return
        ip = n.IP()
        ip.JFTsize = handles
        _check(n.call(ip, n.INIT), n.INIT)
        _generation[0] += 1
        q = n.QSP()
        q.item = n.SYSVAR_MUTEX_WAIT
        q.itemValue = n.WAIT_FOREVER
        n.call(q, n.SET_SYSVARS)
        orders.install()


def stop():
    """Exits the engine: every file still open is closed."""
    with _engine_lock:
        if _generation[0] % 2 == 0:
            return
        n.call(n.EP(), n.EXIT)
        _generation[0] += 1


atexit.register(stop)


@contextlib.contextmanager
def progress_callback(progress):
    """Installs progress(percent) as the engine's progress routine for a block."""
    if progress is None:
        yield
        return

    def forward(record):
        try:
            progress(ctypes.cast(record, ctypes.POINTER(ctypes.c_uint32))[3])
        except Exception:  # never into the engine
            pass
        return None
    routine = n.PROGRESS_FN(forward)
    q = n.QSP()
    q.item = n.SYSVAR_PROGRESS_CALLBACK
    q.itemValue = ctypes.cast(routine, ctypes.c_void_p).value
    n.call(q, n.SET_SYSVARS)
    try:
        yield
    finally:
        q.itemValue = 0
        n.call(q, n.SET_SYSVARS)


class MemoChanges:
    """Memos written for a record change (new) and those it replaces (old)."""

    def __init__(self):
        self.new, self.old = [], []


class Table:
    """An open data file.  Iterating gives the live records in record order,
    as dicts (record_type='dict') or named tuples ('namedtuple')."""

    def __init__(self, path, mode='rw', record_type='dict', encoding=None):
        start()
        self.path = os.fspath(path)
        self._generation = _generation[0]
        self._open = False
        access = {'rw': n.OPEN_READ_WRITE | n.DENY_NONE, 'r': n.OPEN_READ_ONLY | n.DENY_NONE,
                  'exclusive': n.OPEN_READ_WRITE | n.DENY_READ_WRITE}.get(mode)
        if access is None:
            raise ValueError("mode is 'rw', 'r' or 'exclusive', not %r" % (mode,))
        self._name = self.path.encode()
        op = n.OP()
        op.filename = self._name
        op.asMode = access
        rc = n.call(op, n.OPEN_DATA)
        if rc == 8701:  # data file open, memo file missing
            self._handle, self._open = op.handle, True
            self.close()
        _check(rc, n.OPEN_DATA, self.path)
        self._handle, self._open = op.handle, True
        sdp = n.SDP()
        sdp.handle = self._handle
        _check(n.call(sdp, n.STAT_DATA), n.STAT_DATA, self.path)
        self.record_length = sdp.recordLength
        self.has_memo = sdp.memoHandle != 0
        self.encoding = encoding or self._code_page()
        fields = []
        for i in range(1, sdp.fields + 1):
            dp = n.DP()
            dp.handle = self._handle
            dp.fieldNumber = i
            _check(n.call(dp, n.GET_DESCRIPTOR), n.GET_DESCRIPTOR, self.path)
            length = dp.FD.fieldLen or dp.FD.altFieldLength
            if dp.fieldOffset + length > self.record_length:
                self.close()
                raise MarlixError(8605, 'GetDescriptor', '%s: field beyond the record' % self.path)
            fields.append(Field(dp.FD.fieldName.decode('ascii', 'replace'), dp.FD.fieldType.decode('latin-1'),
                                length, dp.FD.fieldDC, dp.fieldOffset))
        self.fields = fields
        self.field_names = [f.name for f in fields]
        self._by_name = {f.name: f for f in fields}
        self._memo_fields = [i for i, f in enumerate(fields) if f.type == 'M']
        self.Record = collections.namedtuple('Record', self.field_names, rename=True)
        if record_type not in ('dict', 'namedtuple'):
            raise ValueError("record_type is 'dict' or 'namedtuple'")
        self.record_type = record_type
        self._record_decoder = record_decoder(fields, self.encoding, record_type == 'dict', self.Record._make)
        self._buffer = ctypes.create_string_buffer(self.record_length)
        self._ap = n.AP()
        self._ap.handle = self._handle
        self._ap.recData = ctypes.addressof(self._buffer)
        self.indexes = []

    def _code_page(self):
        try:
            with builtins.open(self.path, 'rb') as f:
                header = f.read(32)
            return LANGUAGE_CODE_PAGES.get(header[29], 'cp437') if len(header) == 32 else 'cp437'
        except OSError:
            return 'cp437'

    # ---- life cycle
    @property
    def handle(self):
        if not self._open or self._generation != _generation[0]:
            raise MarlixError(8306, 'Table', 'the table %s is closed' % self.path)
        return self._handle

    def close(self):
        """Closes the indexes opened on the table, then the file (header written)."""
        for index in list(self.indexes):
            index.close()
        if self._open:
            self._open = False
            if self._generation == _generation[0]:
                hp = n.HP()
                hp.handle = self._handle
                _check(n.call(hp, n.CLOSE_DATA), n.CLOSE_DATA, self.path)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __del__(self):
        try:
            if self._open and self._generation == _generation[0]:
                self.close()
        except Exception:
            pass

    def __len__(self):
        sdp = n.SDP()
        sdp.handle = self.handle
        _check(n.call(sdp, n.STAT_DATA), n.STAT_DATA, self.path)
        return sdp.records

    # ---- records
    def _decode(self, raw, with_memos=True):
        rec = self._record_decoder(raw)
        if with_memos and self._memo_fields:
            if self.record_type == 'dict':
                for i in self._memo_fields:
                    name = self.field_names[i]
                    rec[name] = self._read_memo(rec[name]) if rec[name] else None
            else:
                rec = rec._replace(**{rec._fields[i]: (self._read_memo(rec[i]) if rec[i] else None)
                                      for i in self._memo_fields})
        return rec

    def _read(self, recno):
        ap = self._ap
        ap.handle = self.handle
        ap.recNo = recno
        _check(n.call(ap, n.GET_RECORD), n.GET_RECORD, '%s record %d' % (self.path, recno))
        return self._buffer.raw

    def __getitem__(self, recno):
        """The record numbered recno (from 1), deleted or not."""
        return self._decode(self._read(recno))

    def is_deleted(self, recno):
        return self._read(recno)[0:1] == b'*'

    def __iter__(self):
        """The live records, in record order."""
        return self.records()

    def records(self, deleted=False, with_numbers=False):
        """The records in number order (deleted ones too when asked), or
        (number, record) pairs.  The file is read in blocks of records
        through the engine's file functions; where it cannot be opened a
        second time (an exclusive open), record by record."""
        count = len(self)
        decode = self._decode
        recno = 0
        for raw in self._raw_records(count):
            recno += 1
            if raw[0] == 0x2A and not deleted:
                continue
            yield (recno, decode(raw)) if with_numbers else decode(raw)

    def _raw_records(self, count, block_records=None):
        length = self.record_length
        dfp = n.DFP()
        dfp.filename = self._name
        dfp.asMode = n.OPEN_READ_ONLY | n.DENY_NONE
        done = 0
        if count and n.call(dfp, n.OPEN_FILE_DOS) == 0:
            handle = dfp.handle
            try:
                header = ctypes.create_string_buffer(32)
                dfp.bufferData = ctypes.addressof(header)
                dfp.bytes = 32
                if n.call(dfp, n.READ_FILE_DOS) == 0 and dfp.bytes == 32:
                    dfp.seekTo = int.from_bytes(header.raw[8:10], 'little')
                    dfp.method = 0
                    per_block = block_records or max(1, 65536 // length)
                    block = ctypes.create_string_buffer(per_block * length)
                    if n.call(dfp, n.SEEK_FILE_DOS) == 0:
                        while done < count:
                            want = min(per_block, count - done)
                            dfp.bufferData = ctypes.addressof(block)
                            dfp.bytes = want * length
                            if n.call(dfp, n.READ_FILE_DOS) != 0:
                                break
                            got = dfp.bytes // length
                            data = block.raw[:got * length]
                            for at in range(0, got * length, length):
                                yield data[at:at + length]
                            done += got
                            if got < want:
                                break
            finally:
                close = n.DFP()
                close.handle = handle
                n.call(close, n.CLOSE_FILE_DOS)
        ap = self._ap
        ap.handle = self.handle
        for recno in range(done + 1, count + 1):
            ap.recNo = recno
            rc = n.call(ap, n.GET_RECORD)
            if rc:
                _check(rc, n.GET_RECORD, '%s record %d' % (self.path, recno))
            yield self._buffer.raw

    def _image(self, values, base=None, memos=None):
        """The record image for a dict of values (missing fields blank, or as
        in base).  Memo texts are written as new memos, their numbers noted
        in memos (a MemoChanges) for settle(); without memos, memo fields
        are refused."""
        if values is None:
            values = {}
        elif not isinstance(values, dict):
            values = values._asdict() if hasattr(values, '_asdict') else dict(values)
        image = bytearray(base if base is not None else b' ' * self.record_length)
        if base is None:
            image[0] = 0x20
        memo_values = []
        for name, value in values.items():
            f = self._by_name.get(str(name).upper())
            if f is None:
                raise FieldError(name, value, 'no field of that name in %s' % self.path, code=8604)
            if f.type == 'M':
                if memos is None:
                    raise FieldError(f.name, value, 'a memo field takes no key value')
                if value is not None and not isinstance(value, (str, bytes)):
                    raise FieldError(f.name, value, 'memo text (str or bytes) expected')
                if isinstance(value, str):
                    try:
                        value.encode(self.encoding)
                    except UnicodeEncodeError:
                        raise FieldError(f.name, value, 'not representable in %s' % self.encoding) from None
                if value and not self.has_memo:
                    raise FieldError(f.name, value, 'the table has no memo file')
                memo_values.append((f, value))
                continue
            image[f.offset:f.offset + f.length] = encode(f, value, self.encoding)
        # Memos last, so that nothing is written when a value above is refused;
        # each text becomes a new memo and the old one goes only once the
        # record is stored (settle), so a refused change keeps the old text.
        try:
            for f, value in memo_values:
                old = memo_number(bytes(image[f.offset:f.offset + f.length]))
                number = self._add_memo(value) if value else 0
                if number:
                    memos.new.append(number)
                if old:
                    memos.old.append(old)
                image[f.offset:f.offset + f.length] = (b'%010d' % number if number else b' ' * 10)
        except Exception:
            self.settle(memos, False)
            raise
        return bytes(image)

    def settle(self, memos, stored):
        """After a record change: drop the replaced memos (stored) or the new ones."""
        for number in (memos.old if stored else memos.new):
            m = n.MDP()
            m.dbfHandle = self.handle
            m.memoNo = number
            n.call(m, n.DELETE_MEMO)
        memos.new, memos.old = [], []

    def append(self, values=None, **fields):
        """Adds a record (a dict, named tuple or keywords) and its keys in every
        index opened on the table, all or nothing; returns its number."""
        if hasattr(values, '_asdict'):
            values = values._asdict()
        values = dict(values or {}, **fields)
        memos = MemoChanges()
        image = self._image(values, memos=memos)
        try:
            if self.indexes:
                from .transaction import run_insert
                number = run_insert([(ix, image) for ix in self.indexes])[0]
            else:
                buf = ctypes.create_string_buffer(image, self.record_length)
                ap = n.AP()
                ap.handle = self.handle
                ap.recData = ctypes.addressof(buf)
                _check(n.call(ap, n.ADD_RECORD), n.ADD_RECORD, self.path)
                number = ap.recNo
        except Exception:
            self.settle(memos, False)
            raise
        self.settle(memos, True)
        return number

    def update(self, recno, values=None, **fields):
        """Changes the given fields of record recno, moving its keys in every
        index opened on the table, all or nothing."""
        values = dict(values or {}, **fields)
        old = self._read(recno)
        memos = MemoChanges()
        image = self._image(values, base=old, memos=memos)
        try:
            if self.indexes:
                from .transaction import run_update
                run_update([(ix, recno, image) for ix in self.indexes])
            else:
                buf = ctypes.create_string_buffer(image, self.record_length)
                ap = n.AP()
                ap.handle = self.handle
                ap.recNo = recno
                ap.recData = ctypes.addressof(buf)
                _check(n.call(ap, n.UPDATE_RECORD), n.UPDATE_RECORD, '%s record %d' % (self.path, recno))
        except Exception:
            self.settle(memos, False)
            raise
        self.settle(memos, True)

    def delete(self, recno):
        """Marks a record deleted; it is skipped from then on and removed by pack()."""
        self._tag(recno, n.DELETE_RECORD)

    def undelete(self, recno):
        self._tag(recno, n.UNDELETE_RECORD)

    def _tag(self, recno, func):
        ap = n.AP()
        ap.handle = self.handle
        ap.recNo = recno
        _check(n.call(ap, func), func, '%s record %d' % (self.path, recno))

    def pack(self, progress=None):
        """Removes the deleted records for good, then rebuilds every index
        opened on the table (record numbers change)."""
        hp = n.HP()
        hp.handle = self.handle
        with progress_callback(progress):
            rc = n.call(hp, n.PACK_RECORDS)
        if rc not in (0, 8609):  # 8609: no records at all
            _check(rc, n.PACK_RECORDS, self.path)
        for index in self.indexes:
            index.reindex()

    def flush(self):
        hp = n.HP()
        hp.handle = self.handle
        _check(n.call(hp, n.FLUSH_DATA_HEADER), n.FLUSH_DATA_HEADER, self.path)

    # ---- memos
    def _read_memo(self, number):
        m = n.MDP()
        m.dbfHandle = self.handle
        m.memoNo = number
        _check(n.call(m, n.GET_MEMO_SIZE), n.GET_MEMO_SIZE, '%s memo %d' % (self.path, number))
        if m.memoBytes == 0:
            return ''
        buf = ctypes.create_string_buffer(m.memoBytes)
        m.memoData = ctypes.addressof(buf)
        m.memoOffset = 0
        _check(n.call(m, n.GET_MEMO), n.GET_MEMO, '%s memo %d' % (self.path, number))
        return buf.raw[:m.memoBytes].decode(self.encoding, 'replace')

    def _add_memo(self, value):
        data = value.encode(self.encoding) if isinstance(value, str) else bytes(value)
        buf = ctypes.create_string_buffer(data, len(data))
        m = n.MDP()
        m.dbfHandle = self.handle
        m.memoData = ctypes.addressof(buf)
        m.memoBytes = len(data)
        _check(n.call(m, n.ADD_MEMO), n.ADD_MEMO, self.path)
        return m.memoNo

    # ---- indexes, transactions, locks
    def create_index(self, path, expression, order=orders.BYTES, duplicates=False, node_size=2048):
        from .index import Index
        return Index.create(self, path, expression, order, duplicates, node_size)

    def open_index(self, path, mode='rw'):
        from .index import Index
        return Index(self, path, mode)

    def transaction(self):
        """A context manager collecting inserts or updates, run as one
        all-or-nothing engine call when the block ends without an exception."""
        from .transaction import Transaction
        return Transaction(self)

    @contextlib.contextmanager
    def lock(self, shared=False):
        """Locks the whole data file for a block (its header is written first
        and read again once locked)."""
        hp = n.HP()
        hp.handle = self.handle
        _check(n.call(hp, n.FLUSH_DATA_HEADER), n.FLUSH_DATA_HEADER, self.path)
        with self._lock(0, 0, shared):
            yield self

    @contextlib.contextmanager
    def lock_records(self, first, count=1, shared=False):
        """Locks records first .. first + count - 1 for a block."""
        if first < 1:
            raise MarlixError(8609, 'LockData', 'records are numbered from 1')
        with self._lock(first, count, shared):
            yield self

    @contextlib.contextmanager
    def _lock(self, first, count, shared):
        lp = n.LP()
        lp.handle = self.handle
        lp.dlMode = 1 if shared else 0
        lp.recStart = first
        lp.recCount = count
        _check(n.call(lp, n.LOCK_DATA), n.LOCK_DATA, self.path)
        try:
            yield
        finally:
            if self._open and self._generation == _generation[0]:
                _check(n.call(lp, n.UNLOCK_DATA), n.UNLOCK_DATA, self.path)


def open(path, mode='rw', record_type='dict', encoding=None):  # noqa: A001 - the package's own open
    """Opens a data file; mode 'rw' (shared), 'r' or 'exclusive'."""
    return Table(path, mode, record_type, encoding)


def create(path, fields, encoding='cp437', record_type='dict'):
    """Creates a data file with the fields ('NAME C(20); BAL N(10,2)' or
    tuples) and opens it.  A memo field gives it a memo file.  The code page
    goes into the header's language byte so other tools decode it alike."""
    start()
    fields = parse_fields(fields)
    path = os.fspath(path)
    fds = (n.FD * len(fields))()
    for fd, f in zip(fds, fields):
        fd.fieldName = f.name.encode('ascii')
        fd.fieldType = f.type.encode('ascii')
        fd.fieldLen = f.length
        fd.fieldDC = f.decimals
    cdp = n.CDP()
    name = path.encode()
    cdp.filename = name
    cdp.noFields = len(fields)
    cdp.fieldListPtr = ctypes.addressof(fds)
    cdp.fileID = n.DBF_IV_MEMO if any(f.type == 'M' for f in fields) else n.DBF_III
    language = CODE_PAGE_LANGUAGES.get(encoding.lower().replace('-', '')) if encoding else None
    if encoding and language is None:
        raise FieldError('(encoding)', encoding, 'a code page the language byte can name: %s' %
                         ', '.join(sorted(CODE_PAGE_LANGUAGES)))
    _check(n.call(cdp, n.CREATE_DATA), n.CREATE_DATA, path)
    if language:
        with builtins.open(path, 'r+b') as f:
            f.seek(29)
            f.write(bytes([language]))
    return Table(path, 'rw', record_type, encoding)

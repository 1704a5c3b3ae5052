"""Indexes: an index file linked to a table, with typed look-ups, ranges and
iteration in key order.

Keys are built by the engine from a scratch record into which find() and
range() put their values, one per field the key expression names, in its
order; fields not given stay blank, so keys are blank-padded exactly as the
engine pads them.  Each index has one position: do not mix a walk and a
find() on the same index inside one loop.  Deleted records are passed over.
"""
import ctypes

from . import _native as n
from . import orders
from .errors import FieldError, MarlixError
from .table import _check, _generation, progress_callback

def expression_fields(text):
    """The field names a key expression uses, in order, without repeats
    (the words SUBSTR and UPPER and numbers are passed over)."""
    names, i = [], 0
    while i < len(text):
        c = text[i]
        if c.isascii() and c.isalpha():
            j = i
            while j < len(text) and ord(text[j]) >= 0x30:
                j += 1
            word = text[i:j].upper()
            if word not in ('SUBSTR', 'UPPER') and word not in names:
                names.append(word)
            i = j
        elif c.isdigit():
            while i < len(text) and ord(text[i]) >= 0x30:
                i += 1
        else:
            i += 1
    return names


class Index:
    """An open index of a table; it joins table.indexes, so the table's
    append, update and pack keep it current."""

    @classmethod
    def create(cls, table, path, expression, order=orders.BYTES, duplicates=False, node_size=2048):
        """Creates the index file (an existing name is an error), opens it and
        fills it from the table's records."""
        if order not in orders.SORT_TYPES:
            raise ValueError('order is one of %s' % ', '.join(orders.SORT_TYPES))
        cip = n.CIP()
        name = str(path).encode()
        expr = expression.encode('ascii')
        if len(expr) > 159:
            raise MarlixError(8542, 'CreateIndex', 'the key expression is longer than 159 characters')
        cip.filename = name
        cip.keyExp = expr
        cip.xbLink = table.handle
        cip.sortFunction = orders.SORT_TYPES[order][1 if duplicates else 0] | (n.SORT_DUPLICATES if duplicates else 0)
        cip.nodeSize = node_size
        _check(n.call(cip, n.CREATE_INDEX), n.CREATE_INDEX, '%s (%s)' % (path, expression))
        index = cls(table, path)
        if len(table):
            index.reindex()
        return index

    def __init__(self, table, path, mode='rw'):
        self.table = table
        self.path = str(path)
        self._open = False
        op = n.OP()
        name = self.path.encode()
        op.filename = name
        op.asMode = {'rw': n.OPEN_READ_WRITE | n.DENY_NONE, 'r': n.OPEN_READ_ONLY | n.DENY_NONE,
                     'exclusive': n.OPEN_READ_WRITE | n.DENY_READ_WRITE}[mode]
        op.xbLink = table.handle
        _check(n.call(op, n.OPEN_INDEX), n.OPEN_INDEX, self.path)
        self._handle, self._open, self._generation = op.handle, True, _generation[0]
        sip = n.SIP()
        sip.handle = self._handle
        _check(n.call(sip, n.STAT_INDEX), n.STAT_INDEX, self.path)
        self.key_length = sip.keyLength
        self.duplicates = bool(sip.sortFunction & n.SORT_DUPLICATES)
        self.expression = (sip.keyExp or b'').decode('ascii', 'replace')
        self.key_fields = [table._by_name[f] for f in expression_fields(self.expression) if f in table._by_name]
        q = n.QSP()
        q.item = sip.sortFunction & 0xFF
        self._compare = None
        if 1 <= q.item <= 19 and n.call(q, n.QUERY_SYSVARS) == 0 and q.itemValue:
            self._compare = n.COMPARE_FN(q.itemValue)
        self._key = ctypes.create_string_buffer(64)
        self._record = ctypes.create_string_buffer(table.record_length)
        table.indexes.append(self)

    @property
    def handle(self):
        if not self._open or self._generation != _generation[0]:
            raise MarlixError(8306, 'Index', 'the index %s is closed' % self.path)
        return self._handle

    def close(self):
        if self in self.table.indexes:
            self.table.indexes.remove(self)
        if self._open:
            self._open = False
            if self._generation == _generation[0]:
                hp = n.HP()
                hp.handle = self._handle
                _check(n.call(hp, n.CLOSE_INDEX), n.CLOSE_INDEX, self.path)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __len__(self):
        sip = n.SIP()
        sip.handle = self.handle
        _check(n.call(sip, n.STAT_INDEX), n.STAT_INDEX, self.path)
        return sip.keys

    # ---- keys
    def key(self, *values):
        """The key bytes the values make (one per field of the expression)."""
        if len(values) == 1 and isinstance(values[0], bytes):
            return values[0].ljust(self.key_length, b'\0')[:self.key_length]
        if len(values) > len(self.key_fields):
            raise FieldError('(key)', values, 'the expression %s names %d fields' %
                             (self.expression, len(self.key_fields)))
        image = self.table._image({f.name: v for f, v in zip(self.key_fields, values)})
        record = ctypes.create_string_buffer(image, len(image))
        key = ctypes.create_string_buffer(64)
        ap = n.AP()
        ap.handle = self.handle
        ap.recData = ctypes.addressof(record)
        ap.keyData = ctypes.addressof(key)
        rc = n.call(ap, n.BUILD_KEY)
        if rc not in (0, 8610):
            _check(rc, n.BUILD_KEY, self.path)
        return key.raw[:self.key_length]

    def _compare_keys(self, a, b):
        if self._compare is None:
            raise MarlixError(8533, 'Compare', '%s: no compare routine for its sort type' % self.path)
        c = self._compare(a, b, self.key_length, self._handle)
        return -1 if c < 0 else (1 if c > 0 else 0)

    def _with_enumerator(self, key, value):
        return key[:-2] + value.to_bytes(2, 'big') if self.duplicates else key

    def current_key(self):
        """(key bytes, record number) of the index's position."""
        ap = n.AP()
        ap.handle = self.handle
        ap.keyData = ctypes.addressof(self._key)
        _check(n.call(ap, n.GET_CURRENT_KEY), n.GET_CURRENT_KEY, self.path)
        return self._key.raw[:self.key_length], ap.recNo

    # ---- look-ups and walks
    def _step(self, func, key=None):
        """One key-and-record step; None at the end.  Returns (recno, raw)."""
        ap = n.AP()
        ap.handle = self.handle
        if key is not None:
            ctypes.memmove(self._key, key, len(key))
        ap.keyData = ctypes.addressof(self._key)
        ap.recData = ctypes.addressof(self._record)
        rc = n.call(ap, func)
        if rc in (8501, 8503, 8504, 8505):
            return None
        _check(rc, func, self.path)
        return ap.recNo, self._record.raw

    def find(self, *values):
        """The first live record whose key equals the values' key, or None."""
        hit = self.find_number(*values)
        return None if hit is None else self.table[hit]

    def find_number(self, *values):
        """The record number find() would give, or None."""
        key = self.key(*values)
        if not self.duplicates:
            hit = self._step(n.GET_EQUAL, key)
            return None if hit is None or hit[1][0] == 0x2A else hit[0]
        hit = self._step(n.GET_EQUAL_OR_GREATER, key)
        while hit is not None:
            if self._compare_keys(self._key.raw[:self.key_length], self._with_enumerator(key, 0xFFFF)) > 0:
                return None
            if hit[1][0] != 0x2A:
                return hit[0]
            hit = self._step(n.GET_NEXT)
        return None

    def range(self, low=None, high=None, reverse=False, with_numbers=False):
        """Live records with keys from low to high (both included, None: open),
        in key order or reversed.  A tuple gives several fields' values."""
        lo = None if low is None else self.key(*(low if isinstance(low, tuple) else (low,)))
        hi = None if high is None else self._with_enumerator(
            self.key(*(high if isinstance(high, tuple) else (high,))), 0xFFFF)
        return self._walk(lo, hi, reverse, with_numbers)

    def prefix(self, text, reverse=False, with_numbers=False):
        """Live records whose key begins with text (byte and national orders)."""
        data = text.encode(self.table.encoding) if isinstance(text, str) else text
        lo = data.ljust(self.key_length, b'\0')
        hi = data.ljust(self.key_length, b'\xff')
        return self._walk(lo, hi, reverse, with_numbers)

    def __iter__(self):
        return self._walk(None, None, False, False)

    def _walk(self, lo, hi, reverse, with_numbers):
        start, bound = (hi, lo) if reverse else (lo, hi)
        if start is None:
            func = n.GET_LAST if reverse else n.GET_FIRST
        else:
            func = n.GET_EQUAL_OR_LESSER if reverse else n.GET_EQUAL_OR_GREATER
        step = n.GET_PREV if reverse else n.GET_NEXT
        decode = self.table._decode
        hit = self._step(func, start)
        while hit is not None:
            if bound is not None:
                c = self._compare_keys(self._key.raw[:self.key_length], bound)
                if (c < 0) if reverse else (c > 0):
                    return
            recno, raw = hit
            if raw[0] != 0x2A:
                rec = decode(raw)
                yield (recno, rec) if with_numbers else rec
            hit = self._step(step)

    def reindex(self, progress=None):
        """Rebuilds the index from the table's records."""
        reindex([self], progress)

    def lock(self, shared=False):
        """A context manager locking the whole index file for a block."""
        return _IndexLock(self, shared)


class _IndexLock:
    def __init__(self, index, shared):
        self.index, self.shared = index, shared

    def __enter__(self):
        hp = n.HP()
        hp.handle = self.index.handle
        _check(n.call(hp, n.FLUSH_INDEX_HEADER), n.FLUSH_INDEX_HEADER, self.index.path)
        self.lp = n.LP()
        self.lp.handle = self.index.handle
        self.lp.xlMode = 1 if self.shared else 0
        _check(n.call(self.lp, n.LOCK_INDEX), n.LOCK_INDEX, self.index.path)
        return self.index

    def __exit__(self, *exc):
        if self.index._open and self.index._generation == _generation[0]:
            _check(n.call(self.lp, n.UNLOCK_INDEX), n.UNLOCK_INDEX, self.index.path)


def reindex(indexes, progress=None):
    """Rebuilds several indexes in one engine call."""
    indexes = list(indexes)
    if not indexes:
        return
    packs = (n.AP * len(indexes))()
    for i, index in enumerate(indexes):
        packs[i].func = n.REINDEX
        packs[i].handle = index.handle
        packs[i].nextFlag = ctypes.addressof(packs[i + 1]) if i + 1 < len(indexes) else None
    with progress_callback(progress):
        rc = n.MARLIX(ctypes.addressof(packs[0]))
    if rc:
        at = abs(rc) - 1
        code = packs[at].stat if at < len(indexes) else rc
        raise MarlixError(code, 'Reindex', indexes[at].path if at < len(indexes) else '')

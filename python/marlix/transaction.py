"""All-or-nothing Insert and Update lists.

    with table.transaction() as tx:
        tx.insert({'NAME': 'Ada', 'BALANCE': Decimal('-10.50')})
        tx.insert({'NAME': 'Bob'})
    # both records and their keys in every index opened on the table, or none

The lists' record-number forms are set here: the first pack of a record adds
it, the record's packs for the other indexes use the same record.  A block
holds inserts or updates, not both (each kind is one engine call).
"""
import ctypes

from . import _native as n
from .errors import MarlixError, TransactionError
from .table import MemoChanges


def _run(func, entries, recnos):
    """entries: [(index, image)]; recnos: the recNo of each pack."""
    if len(entries) > 256:
        raise MarlixError(8309, n.FUNCTION_NAMES[func], 'at most 256 packs in one list')
    packs = (n.AP * len(entries))()
    buffers = []
    for i, ((index, image), recno) in enumerate(zip(entries, recnos)):
        if len(image) != index.table.record_length:
            raise MarlixError(87, n.FUNCTION_NAMES[func], 'a record image of the wrong length')
        record = ctypes.create_string_buffer(image, len(image))
        key = ctypes.create_string_buffer(64)
        buffers += [record, key]
        p = packs[i]
        p.func = func
        p.handle = index.handle
        p.recNo = recno
        p.recData = ctypes.addressof(record)
        p.keyData = ctypes.addressof(key)
        p.nextFlag = ctypes.addressof(packs[i + 1]) if i + 1 < len(entries) else None
    rc = n.MARLIX(ctypes.addressof(packs[0]))
    if rc:
        at = abs(rc) - 1
        code = packs[at].stat if at < len(entries) else rc
        if code == 0:
            code = packs[0].stat
        raise TransactionError(code, n.FUNCTION_NAMES[func], rc)
    return packs


def run_insert(entries):
    """entries: [(index, image)], the packs of one record next to each other
    (an image object repeated is the same record).  Returns the new numbers."""
    recnos, previous = [], None
    for index, image in entries:
        same = previous is not None and previous[1] is image and previous[0].table is index.table
        recnos.append(n.INSERT_SAME_RECORD if same else n.INSERT_NEW_RECORD)
        previous = (index, image)
    packs = _run(n.INSERT, entries, recnos)
    return [p.recNo for p, r in zip(packs, recnos) if r == n.INSERT_NEW_RECORD]


def run_update(entries):
    """entries: [(index, recno, image)]."""
    _run(n.UPDATE, [(ix, image) for ix, _, image in entries], [recno for _, recno, _ in entries])


class Transaction:
    def __init__(self, table):
        self.table = table
        self._inserts = []
        self._updates = {}  # recno -> image, in the order first named
        self._memos = MemoChanges()
        self.numbers = []  # the new records' numbers, after the block

    def insert(self, values=None, **fields):
        """Queues a new record for the table and every index opened on it."""
        if self._updates:
            raise ValueError('a transaction holds inserts or updates, not both')
        self._inserts.append(self.table._image(dict(values or {}, **fields), memos=self._memos))

    def update(self, recno, values=None, **fields):
        """Queues a change of record recno (the fields given); several
        changes of one record in a block add up."""
        if self._inserts:
            raise ValueError('a transaction holds inserts or updates, not both')
        base = self._updates.get(recno) or self.table._read(recno)
        self._updates[recno] = self.table._image(dict(values or {}, **fields), base=base, memos=self._memos)

    def __enter__(self):
        return self

    def __exit__(self, exc_type, exc, tb):
        if exc_type is not None:
            self.table.settle(self._memos, False)
            return False
        indexes = self.table.indexes
        try:
            if not indexes and (self._inserts or self._updates):
                raise MarlixError(8306, 'Insert' if self._inserts else 'Update',
                                  'a transaction needs an index opened on the table')
            if self._inserts:
                self.numbers = run_insert([(ix, image) for image in self._inserts for ix in indexes])
            if self._updates:
                run_update([(ix, recno, image) for recno, image in self._updates.items() for ix in indexes])
        except Exception:
            self.table.settle(self._memos, False)
            raise
        self.table.settle(self._memos, True)
        return False

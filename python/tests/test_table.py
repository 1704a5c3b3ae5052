"""Tables through the Python package: typed values in and out, refusals that
write nothing, memos, deletes and pack, closed handles."""
import datetime
import os
from decimal import Decimal

import pytest

import marlix

SCHEMA = 'NAME C(8); BAL N(8,2); QTY N(4); DAY D; OK L; NOTE M'


def raw_record(path, recno):
    with open(path, 'rb') as f:
        data = f.read()
    header = int.from_bytes(data[8:10], 'little')
    length = int.from_bytes(data[10:12], 'little')
    return data[header + (recno - 1) * length:header + recno * length]


def test_values_round_trip_with_their_types(tmp):
    t = marlix.create('t.dbf', SCHEMA)
    n = t.append(NAME='Ada', BAL=Decimal('-10.5'), QTY=42, DAY=datetime.date(1969, 7, 20), OK=True, NOTE='hello')
    assert n == 1
    t.append(NAME='Bob')
    t.close()
    t = marlix.open('t.dbf')
    assert [f.name for f in t.fields] == ['NAME', 'BAL', 'QTY', 'DAY', 'OK', 'NOTE']
    first, second = list(t)
    assert first == {'NAME': 'Ada', 'BAL': Decimal('-10.50'), 'QTY': 42, 'DAY': datetime.date(1969, 7, 20),
                     'OK': True, 'NOTE': 'hello'}
    assert second == {'NAME': 'Bob', 'BAL': None, 'QTY': None, 'DAY': None, 'OK': None, 'NOTE': None}
    t.flush()
    assert raw_record('t.dbf', 1) == b' Ada' + b' ' * 7 + b'-10.50  4219690720T0000000001'
    named = marlix.open('t.dbf', record_type='namedtuple')
    assert next(iter(named)).BAL == Decimal('-10.50')


@pytest.mark.parametrize('field,value', [
    ('NAME', 'ninechars'),            # too long
    ('NAME', 5),                      # wrong type
    ('NAME', 'caf\u00e9\u20ac'),      # not in the code page
    ('BAL', Decimal('123456.5')),     # too many digits
    ('BAL', Decimal('1.005')),        # too many decimals
    ('BAL', 1.005),
    ('BAL', 'ten'),
    ('BAL', True),
    ('QTY', 1.5),
    ('QTY', 12345),
    ('DAY', '2023-02-29'),
    ('DAY', 20240101),
    ('OK', 'yes'),
    ('NOTE', 7),
    ('NOSUCH', 1),
])
def test_values_that_do_not_fit_are_refused_and_nothing_is_written(tmp, field, value):
    t = marlix.create('t.dbf', SCHEMA)
    t.append(NAME='keep', NOTE='memo')
    by_name = t.create_index('n.ix3', 'NAME')
    t.flush()
    before_data = open('t.dbf', 'rb').read()
    before_memo = open('t.dbt', 'rb').read()
    values = {'NOTE': 'second memo', field: value}  # the memo would be written if the value passed
    with pytest.raises(marlix.FieldError) as info:
        t.append(values)
    assert info.value.field == field
    assert info.value.value == value
    assert field in str(info.value)
    with pytest.raises(marlix.FieldError):
        t.update(1, {'NOTE': 'changed', field: value})
    t.flush()
    assert open('t.dbf', 'rb').read()[32:] == before_data[32:]
    assert open('t.dbt', 'rb').read() == before_memo
    assert len(by_name) == 1 and t[1]['NOTE'] == 'memo'


def test_memos_grow_shrink_and_go(tmp):
    t = marlix.create('t.dbf', SCHEMA)
    t.append(NOTE='x' * 1500)
    assert t[1]['NOTE'] == 'x' * 1500
    t.update(1, NOTE='short')
    assert t[1]['NOTE'] == 'short'
    t.update(1, NOTE='y' * 3000)
    assert t[1]['NOTE'] == 'y' * 3000
    t.update(1, NOTE=None)
    assert t[1]['NOTE'] is None


def test_deleted_records_are_skipped_and_pack_renumbers(tmp):
    t = marlix.create('t.dbf', SCHEMA)
    by_qty = t.create_index('q.ix3', 'QTY', order=marlix.NUMERIC)
    for i in range(1, 6):
        t.append(QTY=i)
    t.delete(2)
    t.delete(4)
    assert [r['QTY'] for r in t] == [1, 3, 5]
    assert [r['QTY'] for r in by_qty] == [1, 3, 5]
    assert t.is_deleted(2) and by_qty.find(2) is None
    seen = []
    t.pack(progress=seen.append)
    assert len(t) == 3 and len(by_qty) == 3
    assert seen and seen[-1] == 0
    assert by_qty.find_number(5) == 3


def test_code_page_comes_from_the_language_byte(tmp):
    t = marlix.create('t.dbf', 'NAME C(10)', encoding='cp1252')
    t.append(NAME='caf\u00e9')
    t.close()
    assert open('t.dbf', 'rb').read()[29] == 0x03
    assert marlix.open('t.dbf').encoding == 'cp1252'
    assert marlix.open('t.dbf')[1]['NAME'] == 'caf\u00e9'
    data = bytearray(open('t.dbf', 'rb').read())
    data[29] = 0
    open('t.dbf', 'wb').write(data)
    assert marlix.open('t.dbf').encoding == 'cp437'


def test_errors_carry_code_function_and_text(tmp):
    with pytest.raises(marlix.MarlixError) as info:
        marlix.open('missing.dbf')
    assert (info.value.code, info.value.function, info.value.text) == (2, 'OpenData', 'file not found')
    marlix.create('t.dbf', SCHEMA)
    with pytest.raises(marlix.MarlixError) as info:
        marlix.create('t.dbf', SCHEMA)
    assert info.value.code == 80
    assert marlix.error_text(8503) == 'end of index'
    assert marlix.error_name(8503) == 'MLX_END_OF_INDEX'
    with pytest.raises(marlix.FieldError):
        marlix.create('u.dbf', 'NAME C(300)')


def test_closed_handles_raise_instead_of_crashing(tmp):
    t = marlix.create('t.dbf', SCHEMA)
    ix = t.create_index('n.ix3', 'NAME')
    t.append(NAME='a')
    t.close()
    for action in (lambda: t[1], lambda: list(t), lambda: t.append(NAME='b'), lambda: ix.find('a'), lambda: len(t)):
        with pytest.raises(marlix.MarlixError) as info:
            action()
        assert info.value.code == 8306


def test_locks_are_context_managers(tmp):
    t = marlix.create('t.dbf', SCHEMA)
    ix = t.create_index('n.ix3', 'NAME')
    t.append(NAME='a')
    with t.lock(), ix.lock(shared=True):
        assert ix.find('a')['NAME'] == 'a'
    with t.lock_records(1, 1):
        t.update(1, NAME='b')
    with pytest.raises(marlix.MarlixError) as info:
        with t.lock_records(9, 1):
            pass
    assert info.value.code == 8609


def test_block_scans_see_unflushed_records_and_match_record_reads(tmp):
    t = marlix.create('t.dbf', SCHEMA)
    for i in range(7):
        t.append(NAME='n%d' % i, QTY=i, NOTE='m%d' % i if i % 2 else None)
    t.delete(3)
    # the header on disk still says 0 records: the scan goes by the engine's count
    by_reads = [t[i] for i in range(1, 8) if not t.is_deleted(i)]
    assert list(t) == by_reads
    assert [raw for raw in t._raw_records(7, block_records=2)] == [raw for raw in t._raw_records(7, block_records=7)]
    assert [r for _, r in t.records(deleted=True, with_numbers=True)][2]['QTY'] == 2
    t.close()
    alone = marlix.open('t.dbf', mode='exclusive')  # a second open is refused: record by record
    assert list(alone) == by_reads


def test_malformed_stored_numbers_read_as_none_not_an_error(tmp):
    t = marlix.create('t.dbf', SCHEMA)
    t.append(NAME='x', QTY=5, BAL=1)
    t.close()
    data = bytearray(open('t.dbf', 'rb').read())
    header = int.from_bytes(data[8:10], 'little')
    data[header + 1 + 8 + 8:header + 1 + 8 + 8 + 4] = b'*** '
    data[header + 1 + 8:header + 1 + 8 + 8] = b'1.2.3   '
    open('t.dbf', 'wb').write(data)
    rec = next(iter(marlix.open('t.dbf')))
    assert rec['NAME'] == 'x' and rec['QTY'] is None and rec['BAL'] is None


def test_a_refused_change_keeps_the_old_memo_text(tmp):
    t = marlix.create('t.dbf', SCHEMA)
    t.create_index('n.ix3', 'NAME')
    t.append(NAME='a', NOTE='first text')
    t.append(NAME='b', NOTE='second text')
    with pytest.raises(marlix.TransactionError):
        t.update(2, NAME='a', NOTE='replaced')  # the name is taken
    assert t[2]['NOTE'] == 'second text'
    with pytest.raises(marlix.TransactionError):
        t.append(NAME='a', NOTE='never stored')
    t.update(2, NOTE='replaced')
    assert t[2]['NOTE'] == 'replaced' and t[1]['NOTE'] == 'first text'
    size = os.path.getsize('t.dbt')
    for i in range(20):
        t.update(2, NOTE='text %d' % i)
    assert os.path.getsize('t.dbt') == size  # replaced memos are freed and their blocks reused

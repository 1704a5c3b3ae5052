"""Indexes and transactions through the Python package."""
import datetime
from decimal import Decimal

import pytest

import marlix


@pytest.fixture
def table(tmp):
    t = marlix.create('c.dbf', 'NAME C(10); BAL N(9,2); DAY D')
    yield t
    t.close()


def test_numeric_order_sorts_by_value_both_ways(table):
    for v in ['100', '-2', '3.25', '-10.5', '0', None, '-0.01']:
        table.append(BAL=None if v is None else Decimal(v))
    for dups in (False, True):
        ix = table.create_index('b%d.ix3' % dups, 'BAL', order=marlix.NUMERIC, duplicates=dups)
        expected = [None, Decimal('-10.50'), Decimal('-2.00'), Decimal('-0.01'), Decimal('0.00'),
                    Decimal('3.25'), Decimal('100.00')]
        assert [r['BAL'] for r in ix] == expected
        assert [r['BAL'] for r in ix.range(-2, Decimal('3.25'))] == expected[2:6]
        assert [r['BAL'] for r in ix.range(-5, 50, reverse=True)] == expected[5:1:-1]
        assert ix.find(Decimal('-10.5'))['BAL'] == Decimal('-10.50')
        assert ix.find(7) is None


def test_date_order_and_typed_dates(table):
    for d in [datetime.date(2024, 3, 1), None, datetime.date(1999, 12, 31)]:
        table.append(NAME=str(d), DAY=d)
    ix = table.create_index('d.ix3', 'DAY', order=marlix.DATE)
    assert [r['DAY'] for r in ix] == [None, datetime.date(1999, 12, 31), datetime.date(2024, 3, 1)]
    assert [r['DAY'] for r in ix.range(datetime.date(2000, 1, 1))] == [datetime.date(2024, 3, 1)]


def test_find_pads_keys_and_covers_duplicates(table):
    for name, bal in [('SMITH', 1), ('JONES', 2), ('SMITH', 3), ('SMITHSON', 4)]:
        table.append(NAME=name, BAL=bal)
    ix = table.create_index('n.ix3', 'UPPER(NAME)', duplicates=True)
    assert ix.find('smith')['NAME'] == 'SMITH'
    assert sorted(r['BAL'] for r in ix.range('SMITH', 'SMITH')) == [1, 3]
    assert [r['BAL'] for r in ix.prefix('SMITH')][-1] == 4
    assert ix.find('SMIT') is None
    key, recno = ix.current_key()
    with pytest.raises(marlix.FieldError):
        ix.find('much too long')
    both = table.create_index('nb.ix3', 'NAME+BAL')
    assert both.find('SMITH', 3)['BAL'] == 3
    assert [r['BAL'] for r in both.range(('SMITH', 0), ('SMITH', 9))] == [1, 3]


def test_append_and_update_keep_every_open_index_current(table):
    by_name = table.create_index('n.ix3', 'NAME')
    by_bal = table.create_index('b.ix3', 'BAL', order=marlix.NUMERIC, duplicates=True)
    for i in range(200):
        table.append(NAME='N%d' % i, BAL=i % 7 - 3)
    assert len(by_name) == len(by_bal) == 200
    table.update(5, NAME='RENAMED', BAL=50)
    assert by_name.find('N4') is None
    assert by_name.find_number('RENAMED') == 5
    assert list(by_bal.range(50, 50)) == [table[5]]
    # A clash in the unique index changes nothing, in any file.
    with pytest.raises(marlix.TransactionError) as info:
        table.update(6, NAME='RENAMED', BAL=99)
    assert info.value.code == 8502
    assert table[6]['NAME'] == 'N5' and by_bal.find(99) is None
    with pytest.raises(marlix.TransactionError):
        table.append(NAME='N7')
    assert len(table) == 200 and len(by_bal) == 200


def test_transaction_block_is_all_or_nothing(table):
    by_name = table.create_index('n.ix3', 'NAME')
    with table.transaction() as tx:
        tx.insert(NAME='a', BAL=1)
        tx.insert(NAME='b', BAL=2)
    assert tx.numbers == [1, 2] and len(by_name) == 2
    with pytest.raises(marlix.TransactionError):
        with table.transaction() as tx:
            tx.insert(NAME='c')
            tx.insert(NAME='a')  # already there
    assert len(table) == 2 and by_name.find('c') is None
    with table.transaction() as tx:
        tx.update(1, NAME='z')
        tx.update(2, BAL=20)
    assert by_name.find('z')['BAL'] == 1 and table[2]['BAL'] == 20
    with pytest.raises(ValueError):
        with table.transaction() as tx:
            tx.insert(NAME='q')
            tx.update(1, NAME='r')
    assert len(table) == 2


def test_files_of_both_typed_layers_share_the_orders(table):
    """The Python order routines agree with the engine's own rebuild: an index
    reindexed and one filled key by key walk the same way."""
    by_bal = table.create_index('b.ix3', 'BAL', order=marlix.NUMERIC)
    for v in ['5', '-5', '0.5', '-0.5', '50']:
        table.append(BAL=Decimal(v))
    walked = [r['BAL'] for r in by_bal]
    by_bal.reindex()
    assert [r['BAL'] for r in by_bal] == walked == sorted(walked)

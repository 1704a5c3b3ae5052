"""Files the package writes read the same through dbfread and the dbf module,
and files the dbf module writes read the same through the package (compared
as the canonical dumps of tests/oracle)."""
import datetime
import os
import subprocess
import sys
from decimal import Decimal

import pytest

import marlix

ORACLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'tests', 'oracle')
sys.path.insert(0, ORACLE)
from dbf_canonical import dump  # noqa: E402

PYTHON = '/usr/bin/python3'


def tool(script, *args):
    runner = ['/usr/bin/perl'] if script.endswith('.pl') else [PYTHON, '-B']
    result = subprocess.run(runner + [os.path.join(ORACLE, script)] + list(args), capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    return result.stdout


def package_dump(path):
    t = marlix.open(path)
    fields = [(f.name, f.type, f.length, f.decimals) for f in t.fields if f.type != 'M']
    records = []
    for recno in range(1, len(t) + 1):
        rec = t[recno]
        records.append((t.is_deleted(recno), [rec[f[0]] for f in fields]))
    return dump(fields, len(t), records)


@pytest.fixture(scope='module', autouse=True)
def oracles():
    try:
        subprocess.run([PYTHON, '-c', 'import dbfread, dbf'], check=True, capture_output=True)
    except subprocess.CalledProcessError:
        pytest.fail('the Debian packages python3-dbfread and python3-dbf are needed')


ROWS = [
    dict(NAME='Alice', AGE=30, BORN=datetime.date(1990, 5, 17), OK=True, PAY=Decimal('1234.50')),
    dict(NAME='Bob', AGE=None, BORN=None, OK=False, PAY=Decimal('-3.25')),
    dict(NAME='Carol Ann', AGE=7, BORN=datetime.date(1969, 12, 31), OK=None, PAY=0),
    dict(NAME='', AGE=-12, BORN=datetime.date(2001, 1, 2), OK=True, PAY=Decimal('99999.99')),
]


def test_files_the_package_writes_read_the_same_in_both_tools(tmp):
    t = marlix.create('pkg.dbf', 'NAME C(10); AGE N(3); BORN D; OK L; PAY N(8,2)')
    by_name = t.create_index('pkg_name.ix3', 'NAME')
    for row in ROWS:
        t.append(row)
    t.delete(2)
    t.update(3, PAY=Decimal('12.5'))
    by_name.close()
    t.close()
    ours = package_dump('pkg.dbf')
    assert ours == tool('dbf_dump_dbfread.py', 'pkg.dbf')
    assert ours == tool('dbf_dump_dbf.py', 'pkg.dbf')
    assert 'D Bob|||F|-3.25' in ours


def test_memo_text_the_package_writes_reads_the_same_in_dbfread(tmp):
    t = marlix.create('m.dbf', 'ID N(3); NOTE M')
    notes = ['short', 'x' * 700, None, 'line one\r\nline two']
    for i, note in enumerate(notes):
        t.append(ID=i, NOTE=note)
    t.update(1, NOTE='a longer text that moves ' * 40)
    t.close()
    import dbfread
    theirs = [r['NOTE'] for r in dbfread.DBF('m.dbf', encoding='cp437')]
    ours = [r['NOTE'] for r in marlix.open('m.dbf')]
    # dbfread hands back the memo's block padding too (NUL bytes after the text).
    assert ours == [n.rstrip('\0') if n else None for n in theirs]
    assert ours[0].startswith('a longer text')


@pytest.mark.parametrize('options', [[], ['--no-deleted']])
def test_files_the_dbf_module_writes_read_the_same_in_the_package(tmp, options):
    tool('dbf_write_dbf.py', 'their.dbf', *options)
    assert package_dump('their.dbf') == tool('dbf_dump_dbf.py', 'their.dbf')
    assert package_dump('their.dbf') == tool('dbf_dump_dbfread.py', 'their.dbf')
    t = marlix.open('their.dbf')
    first = t[1]
    assert first['NAME'] == 'Alice' and first['BORN'] == datetime.date(1990, 5, 17)
    # ... and the package can index and change them.
    ix = t.create_index('their_pay.ix3', 'PAY', order=marlix.NUMERIC)
    assert [r['PAY'] for r in ix] == sorted(r['PAY'] for r in t)
    t.append(NAME='Eve', PAY=Decimal('1.5'))
    t.close()
    assert 'L Eve||||1.50' in tool('dbf_dump_dbf.py', 'their.dbf')


def test_files_perls_xbase_writes_read_the_same_in_the_package(tmp):
    tool('dbf_write_xbase.pl', 'perl.dbf')
    assert package_dump('perl.dbf') == tool('dbf_dump_xbase.pl', 'perl.dbf')
    assert [r['CITY'] for r in marlix.open('perl.dbf')] == ['Riverside', 'Hilltop']


def test_files_the_package_writes_read_the_same_in_perls_xbase(tmp):
    t = marlix.create('pkg.dbf', 'NAME C(10); AGE N(3); BORN D; OK L; PAY N(8,2)')
    for row in ROWS:
        t.append(row)
    t.delete(3)
    t.close()
    assert package_dump('pkg.dbf') == tool('dbf_dump_xbase.pl', 'pkg.dbf')

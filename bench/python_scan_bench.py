#!/usr/bin/python3
"""The Python package against dbfread: a full scan of the same data file of
200,000 records (C, N with decimals, N, D, L fields), every record decoded
into a dict of typed values.  Prints the best of three runs each and the
ratio dbfread / marlix (the target is at least 3).

usage: MARLIX_LIBRARY=build/release/libmarlix.so python_scan_bench.py
"""
import datetime
import os
import shutil
import sys
import tempfile
import time
from decimal import Decimal

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'python'))

import dbfread  # noqa: E402

import marlix  # noqa: E402

RECORDS = 200000


def best(fn, runs=3):
    times = []
    for _ in range(runs):
        t0 = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t0)
    return min(times)


def main():
    d = tempfile.mkdtemp(prefix='marlix-py-bench-')
    try:
        path = os.path.join(d, 'scan.dbf')
        t = marlix.create(path, 'NAME C(20); BALANCE N(10,2); QTY N(6); JOINED D; ACTIVE L')
        day = datetime.date(2020, 1, 1)
        for i in range(RECORDS):
            t.append(NAME='name %d' % i, BALANCE=Decimal(i % 100000 - 50000) / 100, QTY=i % 1000,
                     JOINED=day + datetime.timedelta(days=i % 3000), ACTIVE=i % 2 == 0)
        t.close()
        table = marlix.open(path)

        def ours():
            n = 0
            for _ in table:
                n += 1
            assert n == RECORDS

        def theirs():
            n = 0
            for _ in dbfread.DBF(path, encoding='cp437'):
                n += 1
            assert n == RECORDS

        a, b = best(ours), best(theirs)
        print('full scan of %d records, every record a dict of typed values (best of 3)' % RECORDS)
        print('  marlix   %.3f s  (%.1f us/record)' % (a, a * 1e6 / RECORDS))
        print('  dbfread  %.3f s  (%.1f us/record)' % (b, b * 1e6 / RECORDS))
        print('  dbfread / marlix %.2f (target >= 3)' % (b / a))
        table.close()
    finally:
        shutil.rmtree(d)


if __name__ == '__main__':
    main()

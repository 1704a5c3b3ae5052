#!/usr/bin/python3
"""Writes a dBASE III table with the dbf module: C, N, D and L fields, four
records, the second and fourth deleted (none with --no-deleted).  With
--lower the field names in the file are turned into lower case afterwards, as
some writers store them."""
import datetime
import sys

import dbf


def main(path, lower, deleted):
    table = dbf.Table(path, 'name C(10); age N(3,0); born D; ok L; pay N(8,2)', dbf_type='db3')
    table.open(dbf.READ_WRITE)
    table.append(('Alice', 30, datetime.date(1990, 5, 17), True, 1234.5))
    table.append(('Bob', 41, None, False, 0))
    table.append(('Carol', None, datetime.date(2001, 1, 2), None, -3.25))
    table.append(('Dave', 7, datetime.date(1969, 12, 31), True, 99999.99))
    for n in (1, 3) if deleted else ():
        with table[n] as rec:
            dbf.delete(rec)
    count = len(table.field_names)
    table.close()
    if lower:
        with open(path, 'r+b') as f:
            for i in range(count):
                f.seek(32 + 32 * i)
                name = f.read(11)
                f.seek(32 + 32 * i)
                f.write(name.lower())


if __name__ == '__main__':
    main(sys.argv[1], '--lower' in sys.argv[2:], '--no-deleted' not in sys.argv[2:])

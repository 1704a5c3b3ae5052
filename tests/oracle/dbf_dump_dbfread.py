#!/usr/bin/python3
"""Prints the canonical dump of a data file as the dbfread module reads it."""
import sys

import dbfread

from dbf_canonical import dump


def main(path):
    table = dbfread.DBF(path, load=True, char_decode_errors='replace')
    fields = [(f.name, f.type, f.length, f.decimal_count) for f in table.fields]
    names = [f[0] for f in fields]
    records = [(False, [r[n] for n in names]) for r in table.records]
    records += [(True, [r[n] for n in names]) for r in table.deleted]
    sys.stdout.write(dump(fields, table.header.numrecords, records))


if __name__ == '__main__':
    main(sys.argv[1])

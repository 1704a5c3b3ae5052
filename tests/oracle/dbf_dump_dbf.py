#!/usr/bin/python3
"""Prints the canonical dump of a data file as the dbf module reads it."""
import sys

import dbf

from dbf_canonical import dump


def main(path):
    table = dbf.Table(path)
    table.open(dbf.READ_ONLY)
    fields = []
    for name in table.field_names:
        info = table.field_info(name)
        fields.append((name.upper(), chr(info.field_type), info.length, info.decimal))
    records = []
    for rec in table:
        vals = []
        for name in table.field_names:
            v = rec[name]
            vals.append(v if not isinstance(v, dbf.Date) else (v._date if v else None))
        records.append((dbf.is_deleted(rec), vals))
    count = len(table)
    table.close()
    sys.stdout.write(dump(fields, count, records))


if __name__ == '__main__':
    main(sys.argv[1])

"""Canonical text form of a data file's contents, shared by the Python readers.

    FIELD <name> <type> <length> <decimals>     one line per field
    COUNT <record count from the header>
    L <v1>|<v2>|...                             live records, in file order
    D <v1>|<v2>|...                             deleted records, in file order

Values: C without trailing blanks and NULs; N formatted with its decimal count
('' when empty); D as YYYYMMDD ('' when empty); L as T, F or ''.
"""
import datetime


def value(ftype, decimals, v):
    if v is None:
        return ''
    if ftype == 'C':
        return str(v).rstrip(' \0')
    if ftype in 'NF':
        if isinstance(v, str):
            v = v.strip()
            if not v:
                return ''
            v = float(v)
        return '%.*f' % (decimals, v) if decimals else '%d' % int(v)
    if ftype == 'D':
        if isinstance(v, (datetime.date, datetime.datetime)):
            return '%04d%02d%02d' % (v.year, v.month, v.day)
        s = str(v).strip()
        return s
    if ftype == 'L':
        if v is True:
            return 'T'
        if v is False:
            return 'F'
        return ''
    return str(v)


def dump(fields, count, records):
    """fields: [(name, type, length, decimals)]; records: [(deleted, [values])]."""
    lines = ['FIELD %s %s %d %d' % f for f in fields]
    lines.append('COUNT %d' % count)
    for deleted in (False, True):
        for d, vals in records:
            if d == deleted:
                cells = [value(f[1], f[3], v) for f, v in zip(fields, vals)]
                lines.append(('D ' if d else 'L ') + '|'.join(cells))
    return '\n'.join(lines) + '\n'

"""Memo oracle on the dbf module (python3-dbf) for the memo layouts that keep
no free list.  Memo contents travel as one line of hexadecimal digits per
record (an empty line for an empty memo field).

  memo_dbf.py write KIND TABLE.dbf IN   creates TABLE.dbf of KIND (db3: dBASE III
                                        with a .dbt; fp: FoxPro 0xF5, vfp: 0x30,
                                        both with a .fpt) with fields ID C(6) and
                                        NOTE M, one record per line of IN
  memo_dbf.py append TABLE.dbf IN       appends one record per line of IN to TABLE.dbf
  memo_dbf.py read TABLE.dbf OUT        writes the NOTE memo of every record to OUT
"""
import sys

import dbf


def read_memos(in_path):
    with open(in_path) as f:
        return [bytes.fromhex(line.strip()).decode("cp437") for line in f]


def main():
    mode = sys.argv[1]
    if mode == "write":
        kind, table, in_path = sys.argv[2], sys.argv[3], sys.argv[4]
        t = dbf.Table(table, "ID C(6); NOTE M", dbf_type=kind, codepage="cp437")
        t.open(dbf.READ_WRITE)
        for i, memo in enumerate(read_memos(in_path)):
            t.append(("%06d" % (i + 1), memo))
        t.close()
    elif mode == "append":
        table, in_path = sys.argv[2], sys.argv[3]
        t = dbf.Table(table, codepage="cp437")
        t.open(dbf.READ_WRITE)
        first = len(t)
        for i, memo in enumerate(read_memos(in_path)):
            t.append(("%06d" % (first + i + 1), memo))
        t.close()
    elif mode == "read":
        table, out_path = sys.argv[2], sys.argv[3]
        t = dbf.Table(table, codepage="cp437")
        t.open(dbf.READ_ONLY)
        with open(out_path, "w") as out:
            for record in t:
                note = record["note"]
                if note is None:
                    note = ""
                out.write(note.encode("cp437").hex() + "\n")
        t.close()
    else:
        raise SystemExit("unknown mode " + mode)


if __name__ == "__main__":
    main()

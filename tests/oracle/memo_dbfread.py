"""Memo oracle on dbfread: writes the NOTE memo of every record of a table
as one line of hexadecimal digits (an empty line for an empty memo field).

usage: memo_dbfread.py TABLE.dbf OUT
"""
import sys

from dbfread import DBF


def main():
    table, out_path = sys.argv[1], sys.argv[2]
    with open(out_path, "w") as out:
        for record in DBF(table, encoding="latin-1", char_decode_errors="strict"):
            note = record["NOTE"]
            if note is None:
                note = b""
            elif isinstance(note, str):
                note = note.encode("latin-1")
            out.write(note.hex() + "\n")


if __name__ == "__main__":
    main()

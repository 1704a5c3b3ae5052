"""Upper-case oracle: Python's own upper-casing of each byte of a code page.

usage: upper_table.py CODEPAGE   (437, 850, ..., 20127 for ASCII, 65001 for UTF-8)

Prints 256 lines, one per byte value: the byte of its capital in the same code
page as two hexadecimal digits, or "--" when the byte decodes to no single
character or its capital is not one byte of the code page.
"""
import sys


def codec(number):
    return {20127: "ascii", 65001: "utf-8"}.get(number, "cp%d" % number)


def main():
    name = codec(int(sys.argv[1]))
    for b in range(256):
        try:
            capital = bytes([b]).decode(name).upper().encode(name)
        except (UnicodeDecodeError, UnicodeEncodeError):
            capital = b""
        print("%02x" % capital[0] if len(capital) == 1 else "--")


if __name__ == "__main__":
    main()

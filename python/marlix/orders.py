"""Key orders, and the numeric and date compare routines.

The same routines the C++ layer installs, in the same sort types, so index
files made by either are read by both:

  NUMERIC  sort type 10 (11 with duplicates)  one N field by value:
           blank first, then -10.50 < -2.00 < 3.25 < 100.00, then non-numbers
  DATE     sort type 12 (13 with duplicates)  one D field, blank dates first

Equal values of different text are told apart by their bytes; with
duplicates the last two key bytes (the enumerator) decide last.
"""
import ctypes
import re

from . import _native as n

BYTES = 'bytes'
NATIONAL = 'national'
NUMERIC = 'numeric'
DATE = 'date'

# order -> (sort type unique, sort type with duplicates)
SORT_TYPES = {BYTES: (1, 1), NATIONAL: (2, 2), NUMERIC: (10, 11), DATE: (12, 13)}

_NUMBER = re.compile(rb'^[ \0]*([+-]?)(\d*)(?:\.(\d*))?[ \0]*$')
_LARGEST = ctypes.create_string_buffer(b'\xff' * 64, 64)


def _number_key(b):
    if not b.strip(b' \0'):
        return (0,)
    m = _NUMBER.match(b)
    if not m or not (m.group(2) or m.group(3)):
        return (2, b)
    whole = m.group(2).lstrip(b'0')
    frac = (m.group(3) or b'').rstrip(b'0')
    negative = m.group(1) == b'-' and bool(whole or frac)
    magnitude = (len(whole), whole, frac)
    if negative:  # invert the magnitude order
        magnitude = (-len(whole), bytes(255 - c for c in whole), bytes(255 - c for c in frac) + b'\xff')
    return (1, 0 if negative else 1, magnitude, b)


def _date_key(b):
    if not b.strip(b' \0'):
        return (0,)
    if len(b) >= 8 and b[:8].isdigit():
        return (1, b)
    return (2, b)


def _routine(classify, duplicates):
    def compare(k1, k2, length, handle):
        try:
            if not k1 or not k2:
                return ctypes.addressof(_LARGEST)
            a = ctypes.string_at(k1, length)
            b = ctypes.string_at(k2, length)
            va, vb = (a[:-2], b[:-2]) if duplicates else (a, b)
            x, y = classify(va), classify(vb)
            if x != y:
                return -1 if x < y else 1
            if duplicates and a[-2:] != b[-2:]:
                return -1 if a[-2:] < b[-2:] else 1
            return 0
        except Exception:  # an exception must not reach the engine
            return 0
    return n.COMPARE_FN(compare)


_ROUTINES = [_routine(_number_key, False), _routine(_number_key, True),
             _routine(_date_key, False), _routine(_date_key, True)]


def install():
    """Puts the routines into system variables 10 to 13."""
    for i, routine in enumerate(_ROUTINES):
        q = n.QSP()
        q.item = 10 + i
        q.itemValue = ctypes.cast(routine, ctypes.c_void_p).value
        n.call(q, n.SET_SYSVARS)

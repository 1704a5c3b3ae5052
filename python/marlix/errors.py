"""Exceptions, and the result codes' texts read from the one list of codes.

The texts come from marlix_error_list.h (installed beside this module, the
same file the C header builds its constants from), so the package never
keeps a list of its own.
"""
import os
import re

_ROW = re.compile(r'X\((MLX_\w+),\s*(\d+),\s*"((?:[^"\\]|\\.)*)"\)')


def _read_list():
    here = os.path.dirname(os.path.abspath(__file__))
    for path in (os.path.join(here, 'marlix_error_list.h'),
                 os.path.join(here, '..', '..', 'include', 'marlix_error_list.h')):
        try:
            with open(path, encoding='ascii') as f:
                text = f.read()
        except OSError:
            continue
        return {int(v): (n, t.replace('\\"', '"')) for n, v, t in _ROW.findall(text)}
    raise ImportError('marlix_error_list.h not found beside the marlix package')


_CODES = _read_list()
CLOSE_PROBLEM = 8192
# The constants themselves: marlix.errors.MLX_KEY_NOT_FOUND == 8501 ...
globals().update({name: code for code, (name, _) in _CODES.items()})


def error_text(code):
    """The message of a result code, as marlix_error_text() gives it."""
    if code in _CODES:
        return _CODES[code][1]
    if CLOSE_PROBLEM < code < CLOSE_PROBLEM + 8:
        return _CODES[CLOSE_PROBLEM][1]
    if 0 < code < CLOSE_PROBLEM:
        return 'operating-system error'
    return 'unknown result code'


def error_name(code):
    """The constant's name of a result code ('MLX_END_OF_INDEX'), or None."""
    return _CODES.get(code, (None, None))[0]


class MarlixError(Exception):
    """A failed engine call: code, function (the engine function's name) and text."""

    def __init__(self, code, function, detail=''):
        self.code = code
        self.function = function
        self.text = error_text(code)
        message = '%s: %d (%s)' % (function, code, self.text)
        super().__init__(message + (': ' + detail if detail else ''))


class FieldError(MarlixError, ValueError):
    """A value of the wrong type or that does not fit its field, or an unknown
    field.  Names the field and the value; nothing was written."""

    def __init__(self, field, value, why, code=None):
        self.field = field
        self.value = value
        super().__init__(code if code is not None else MLX_OS_INVALID_PARAMETER,  # noqa: F821
                         'field ' + str(field), 'value %r: %s' % (value, why))


class TransactionError(MarlixError):
    """A failed Insert or Update list; position is the engine's signed pack
    position (negative: the data part failed).  Every change was undone."""

    def __init__(self, code, function, position):
        self.position = position
        side = 'data' if position < 0 else 'index'
        super().__init__(code, function, '%s part of pack %d' % (side, abs(position)))

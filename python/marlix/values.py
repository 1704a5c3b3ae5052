"""Fields and the text forms of their values.

A data file keeps every value as text of its field's length: C blank-padded
text, N a right-aligned number with exactly `decimals` digits after the
point, D YYYYMMDD, L T/F (Y/N/? read too), M the memo number.  Decoding
gives str, int (N without decimals) or decimal.Decimal, datetime.date, bool
and None for blank fields.  Encoding refuses what does not fit with a
FieldError naming the field and the value; nothing is cut or rounded away.
"""
import collections
import datetime
import decimal
import re

from .errors import FieldError

Field = collections.namedtuple('Field', 'name type length decimals offset', defaults=(0, 0))

# The language byte (offset 29 of the data-file header) -> code page.
LANGUAGE_CODE_PAGES = {
    0x01: 'cp437', 0x02: 'cp850', 0x03: 'cp1252', 0x57: 'cp1252', 0x58: 'cp1252', 0x59: 'cp1252',
    0x64: 'cp852', 0x65: 'cp865', 0x66: 'cp866', 0x26: 'cp866', 0x37: 'cp850', 0x6A: 'cp737', 0x6B: 'cp857',
    0x7D: 'cp1255', 0x7E: 'cp1256', 0xC8: 'cp1250', 0xC9: 'cp1251', 0xCA: 'cp1254', 0xCB: 'cp1253',
    0x7B: 'cp932', 0x7A: 'cp936', 0x79: 'cp949', 0x78: 'cp950', 0x7C: 'cp874',
}
CODE_PAGE_LANGUAGES = {'cp437': 0x01, 'cp850': 0x02, 'cp1252': 0x03, 'cp852': 0x64, 'cp865': 0x65,
                       'cp866': 0x66, 'cp1250': 0xC8, 'cp1251': 0xC9}

_SPEC = re.compile(r'^\s*(\w+)\s+([A-Za-z])\s*(?:\(\s*(\d+)\s*(?:,\s*(\d+)\s*)?\))?\s*$')
_FIXED = {'D': 8, 'L': 1, 'M': 10}


def parse_fields(fields):
    """Fields from 'NAME C(20); BAL N(10,2); DAY D' or from tuples
    (name, type[, length[, decimals]]) or Field values."""
    if isinstance(fields, str):
        fields = [f for f in fields.split(';') if f.strip()]
    out = []
    for f in fields:
        if isinstance(f, str):
            m = _SPEC.match(f)
            if not m:
                raise FieldError(f, f, 'not a field description such as NAME C(20)')
            name, ftype, length, decs = m.group(1), m.group(2).upper(), m.group(3), m.group(4)
        else:
            name, ftype = f[0], str(f[1]).upper()
            length = f[2] if len(f) > 2 else None
            decs = f[3] if len(f) > 3 else None
        length = int(length) if length is not None else _FIXED.get(ftype)
        decs = int(decs or 0)
        if not name or len(name) > 10 or not name.isascii():
            raise FieldError(name, name, 'a field name has 1 to 10 ASCII characters')
        valid = length is not None and 1 <= length <= 255
        if ftype in _FIXED:
            valid = length == _FIXED[ftype]
        elif ftype in 'NF':
            valid = valid and length <= 20 and decs + (2 if decs else 0) <= length
        elif ftype != 'C':
            valid = False
        if not valid:
            raise FieldError(name, '%s(%s,%s)' % (ftype, length, decs), 'not a valid field type and length')
        out.append(Field(name.upper(), ftype, length, decs))
    names = [f.name for f in out]
    if not out or len(out) > 1024 or len(set(names)) != len(names):
        raise FieldError('(fields)', names, 'a table has 1 to 1024 fields of distinct names')
    return out


def describe(f):
    return '%s(%d%s)' % (f.type, f.length, ',%d' % f.decimals if f.decimals else '')


# ---- decoding: one function per field, built once per table

def decoder(f, encoding):
    a, b = f.offset, f.offset + f.length
    t = f.type
    if t == 'C':
        return lambda raw: raw[a:b].rstrip(b' \0').decode(encoding, 'replace')
    if t in 'NF':
        if f.decimals == 0:
            def number(raw):
                s = raw[a:b].strip(b' \0')
                if not s:
                    return None
                try:
                    return int(s)
                except ValueError:
                    return _odd_number(s)
            return number
        dec = decimal.Decimal

        def fixed(raw):
            s = raw[a:b].strip(b' \0')
            if not s:
                return None
            try:
                return dec(s.decode('ascii'))
            except (decimal.InvalidOperation, UnicodeDecodeError):
                return None
        return fixed
    if t == 'D':
        date = datetime.date

        def day(raw):
            s = raw[a:b]
            try:
                return date(int(s[0:4]), int(s[4:6]), int(s[6:8]))
            except ValueError:
                return None
        return day
    if t == 'L':
        return lambda raw: (True if raw[a] in b'TtYy' else False if raw[a] in b'FfNn' else None)
    if t == 'M':
        return lambda raw: memo_number(raw[a:b])
    return lambda raw: raw[a:b]


def _odd_number(s):
    try:
        return decimal.Decimal(s.decode('ascii'))
    except (decimal.InvalidOperation, UnicodeDecodeError):
        return None


def memo_number(s):
    s = s.strip(b' \0')
    return int(s) if s.isdigit() else 0


# ---- encoding

def encode(f, value, encoding):
    """The field's bytes for a value; FieldError when it does not fit."""
    t = f.type
    if value is None:
        return b' ' * f.length
    if t == 'C':
        if not isinstance(value, str):
            raise FieldError(f.name, value, 'text expected for %s' % describe(f))
        try:
            data = value.encode(encoding)
        except UnicodeEncodeError:
            raise FieldError(f.name, value, 'not representable in %s' % encoding) from None
        if len(data) > f.length:
            raise FieldError(f.name, value, 'longer than the field %s' % describe(f))
        return data.ljust(f.length, b' ')
    if t in 'NF':
        return _encode_number(f, value)
    if t == 'D':
        if isinstance(value, str):
            try:
                value = datetime.date.fromisoformat(value) if '-' in value else \
                    datetime.date(int(value[0:4]), int(value[4:6]), int(value[6:8]))
            except ValueError:
                raise FieldError(f.name, value, 'not a date (YYYY-MM-DD or YYYYMMDD)') from None
        if isinstance(value, datetime.datetime):
            value = value.date()
        if not isinstance(value, datetime.date):
            raise FieldError(f.name, value, 'a date expected for %s' % describe(f))
        return ('%04d%02d%02d' % (value.year, value.month, value.day)).encode('ascii')
    if t == 'L':
        if not isinstance(value, bool):
            raise FieldError(f.name, value, 'True, False or None expected for %s' % describe(f))
        return b'T' if value else b'F'
    raise FieldError(f.name, value, 'cannot store a value in a %s field this way' % describe(f))


def _encode_number(f, value):
    if isinstance(value, bool) or not isinstance(value, (int, float, decimal.Decimal)):
        raise FieldError(f.name, value, 'a number expected for %s' % describe(f))
    if isinstance(value, float):
        if value != value or value in (float('inf'), float('-inf')):
            raise FieldError(f.name, value, 'not a finite number')
        d = decimal.Decimal(repr(value))
    else:
        d = decimal.Decimal(value)
    if not d.is_finite():
        raise FieldError(f.name, value, 'not a finite number')
    q = d.quantize(decimal.Decimal(1).scaleb(-f.decimals), rounding=decimal.ROUND_HALF_EVEN,
                   context=decimal.Context(prec=60))
    if q != d:
        raise FieldError(f.name, value, 'has more than %d decimals for %s' % (f.decimals, describe(f)))
    text = format(abs(q) if q == 0 else q, 'f')
    if len(text) > f.length:
        raise FieldError(f.name, value, 'longer than the field %s' % describe(f))
    return text.rjust(f.length).encode('ascii')


# ---- a whole record at once, for scans: one generated function per table

_LOGICAL = tuple(True if chr(b) in 'TtYy' else False if chr(b) in 'FfNn' else None for b in range(256))


def _date_parser(cache):
    def parse(s):
        try:
            d = datetime.date(int(s[0:4]), int(s[4:6]), int(s[6:8]))
        except ValueError:
            d = None
        if len(cache) < 65536:
            cache[s] = d
        return d
    return parse


def record_decoder(fields, encoding, as_dict, make=None):
    """A function raw -> the record: a dict (as_dict) or make(list of values)
    (a named tuple's _make).  Falls back to the per-field decoders for a
    record it cannot take (malformed numbers)."""
    safe = [decoder(f, encoding) for f in fields]
    cache = {}
    env = {'_D': decimal.Decimal, '_L': _LOGICAL, '_dc': cache, '_date': _date_parser(cache), '_enc': encoding,
           '_memo': memo_number}
    parts = []
    for f in fields:
        a, b = f.offset, f.offset + f.length
        if f.type == 'C':
            e = ("(v.decode('ascii') if (v := raw[%d:%d].rstrip(b' \\0')).isascii() else v.decode(_enc, 'replace'))"
                 % (a, b))
        elif f.type in 'NF' and f.decimals == 0:
            e = "(int(v) if (v := raw[%d:%d].strip(b' \\0')) else None)" % (a, b)
        elif f.type in 'NF':
            e = "(_D(v.decode('ascii')) if (v := raw[%d:%d].strip(b' \\0')) else None)" % (a, b)
        elif f.type == 'D':
            e = "(_dc[v] if (v := raw[%d:%d]) in _dc else _date(v))" % (a, b)
        elif f.type == 'L':
            e = '_L[raw[%d]]' % a
        elif f.type == 'M':
            e = '_memo(raw[%d:%d])' % (a, b)
        else:
            e = 'raw[%d:%d]' % (a, b)
        parts.append(e)
    if as_dict:
        body = '{%s}' % ', '.join('%r: %s' % (f.name, e) for f, e in zip(fields, parts))
    else:
        body = '_make((%s,))' % ', '.join(parts)
    env['_make'] = make
    source = 'def fast(raw):\n    return %s\n' % body
    exec(source, env)  # noqa: S102 - the source is built above from field offsets only
    fast = env['fast']

    names = [f.name for f in fields]

    def decode(raw):
        try:
            return fast(raw)
        except (ValueError, decimal.InvalidOperation, IndexError):
            values = [d(raw) for d in safe]
            return dict(zip(names, values)) if as_dict else make(values)
    return decode

"""Marlix for Python: dBASE-style data files (.dbf) with memo files (.dbt) and
on-disk B-tree indexes (.ix3), all-or-nothing multi-index changes and file
and record locks, over the engine library libmarlix.so (ctypes only).

    import marlix
    t = marlix.create('customers.dbf', 'NAME C(30); BALANCE N(10,2); JOINED D; ACTIVE L; NOTES M')
    by_name = t.create_index('cust_name.ix3', 'UPPER(NAME)')
    t.append(NAME='Ada', BALANCE=Decimal('-10.50'), NOTES='likes letters')
    print(by_name.find('ADA'))
"""
from .errors import FieldError, MarlixError, TransactionError, error_name, error_text
from .index import Index, reindex
from .orders import BYTES, DATE, NATIONAL, NUMERIC
from .table import Table, create, open, start, stop
from .values import Field

__all__ = ['BYTES', 'DATE', 'NATIONAL', 'NUMERIC', 'Field', 'FieldError', 'Index', 'MarlixError', 'Table',
           'TransactionError', 'create', 'error_name', 'error_text', 'open', 'reindex', 'start', 'stop']

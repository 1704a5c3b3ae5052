"""Reads the files the C++ customers example made (argument: its directory):
its numeric-order index walks by value for the Python package too, and
stays in order when the package adds records through it."""
import os
import sys
from decimal import Decimal

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..'))
import marlix  # noqa: E402

os.chdir(sys.argv[1])
t = marlix.open('customers.dbf')
by_balance = t.open_index('customers_balance.ix3')
by_name = t.open_index('cust_name.ix3')
assert [r['NAME'] for r in t] == ['Ada Lovelace', 'Carl Frey'], list(t)
assert by_name.find('ada lovelace')['BALANCE'] == 0
for v in ['-7.5', '250', '-300', '0.01']:
    t.append(NAME='py %s' % v, BALANCE=Decimal(v))
walked = [r['BALANCE'] for r in by_balance]
assert walked == sorted(walked) and len(walked) == 6, walked
assert by_balance.find(Decimal('-300'))['NAME'] == 'py -300'
print('the C++ layer\'s index files read and grow in order through the Python package')

"""The guide's whole program (docs/python.md) runs as written."""
import os
import re

DOCS = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'docs', 'python.md')


def test_the_guides_whole_program_runs(tmp, capsys):
    text = open(DOCS, encoding='utf-8').read()
    program = re.search(r'## A whole program\n\n```python\n(.*?)```', text, re.S).group(1)
    exec(compile(program, 'docs/python.md', 'exec'), {})  # noqa: S102 - our own documentation
    out = capsys.readouterr().out
    assert "'NAME': 'Ada Byron'" in out and 'Ada Byron -10.50' in out
    import marlix
    t = marlix.open('customers.dbf')
    assert [r['NAME'] for r in t] == ['Ada Lovelace']

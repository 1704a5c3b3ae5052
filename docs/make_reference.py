#!/usr/bin/python3
"""Make docs/reference.md from the public headers, or check it.

    make_reference.py [--check] [--out FILE] [--include DIR]

The reference is the header's own comments laid out for reading: the block
at every function code (pack, fields read and written, result, codes), the
field comments of every pack, the named values, the system variables and
the result codes with their messages (from marlix_error_list.h).  With
--check the script fails when FILE differs from what it would write, or when
a block is incomplete, names a pack that does not exist, a field its pack
does not have, or a result code that is not in the list.
"""
import argparse
import difflib
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
TAGS = ("Pack", "Reads", "Writes", "Result", "Codes")


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def error_list(include):
    rows = re.findall(r'X\((MLX_\w+), (\d+), "((?:[^"\\]|\\.)*)"\)', read(os.path.join(include, "marlix_error_list.h")))
    return [(name, int(value), text) for name, value, text in rows]


def comment_lines(comment):
    """The text lines of a /* ... */ comment, without the stars."""
    body = comment.strip()[2:-2]
    lines = []
    for line in body.split("\n"):
        line = re.sub(r"^\s*\* ?", "", line) if line.strip().startswith("*") else line.strip()
        lines.append(line.rstrip())
    while lines and not lines[0].strip():
        lines.pop(0)
    while lines and not lines[-1].strip():
        lines.pop()
    return lines


def prose(lines):
    """Markdown for comment lines: indented runs become code blocks, the rest
    paragraphs."""
    out, para, code = [], [], []

    def flush():
        if para:
            out.append(re.sub(r"\s+", " ", " ".join(para)).strip())
            para.clear()
        if code:
            out.append("```\n" + "\n".join(code) + "\n```")
            code.clear()

    for line in lines:
        if line.startswith("  ") and line.strip():
            if para:
                flush()
            code.append(line[2:])
        else:
            if code:
                flush()
            para.append(line)
    flush()
    return "\n\n".join(out)


def function_blocks(header):
    """[(constant, code, summary, {tag: text}, notes)] in header order."""
    section = header[header.index("/* Function codes"):header.index("MARLIX_MAX_FUNCTION_CODE")]
    blocks = []
    for comment, name, code in re.findall(r"(/\*(?:(?!\*/).)*\*/)\s*(\w+_XB) = (\d+),", section, re.S):
        lines = comment_lines(comment)
        head, fields, notes, tag = [], {}, [], None
        for line in lines:
            m = re.match(r"^\s{2}(\w+):\s*(.*)$", line)
            if m and m.group(1) in TAGS:
                tag = m.group(1)
                fields[tag] = m.group(2).strip()
            elif tag and re.match(r"^\s{10,}\S", line) and not notes:
                fields[tag] += " " + line.strip()
            elif not fields:
                head.append(line.strip())
            else:
                tag = None
                notes.append(line.strip())
        summary = re.sub(r"\s+", " ", " ".join(head)).strip()
        blocks.append((name, int(code), summary, fields, re.sub(r"\s+", " ", " ".join(notes)).strip()))
    return blocks


def packs(header):
    """{name: (doc, [(field, declaration, comment)])}."""
    result = {}
    for doc, name, body in re.findall(r"(/\*(?:(?!\*/).)*\*/)\s*typedef struct (\w+) \{(.*?)\n\} \2;", header, re.S):
        fields = []
        for line in body.split("\n"):
            m = re.match(r"^\s+(.*?(\w+)(\[\d+\])?);\s*(?:/\*\s*(.*?)\s*\*/)?\s*$", line)
            if m:
                fields.append((m.group(2), m.group(1), m.group(4) or ""))
        result[name] = (" ".join(comment_lines(doc)), fields)
    return result


def named_values(header):
    """[(title comment, [(name, value, comment)])] of the named-values section.

    A comment starts a group; the enums and #defines after it, up to the
    next comment that stands on its own, belong to that group."""
    section = header[header.index("/* Named values"):header.index("/* Parameter packs")]
    token = re.compile(r"(?P<comment>/\*(?:(?!\*/).)*\*/)|(?P<enum>enum \{.*?\};)|(?P<define>#define [^\n]+)", re.S)
    groups = []
    for m in token.finditer(section):
        if m.group("comment"):
            lines = comment_lines(m.group("comment"))
            if not lines[0].startswith(("Named values", "-")):
                groups.append((prose(lines), []))
        elif not groups:
            continue
        elif m.group("enum"):
            for e in re.finditer(r"(\w+) = ([^,\n/]+?),?[ \t]*(?:/\*\s*(.*?)\s*\*/)?[ \t]*$", m.group("enum"), re.M):
                groups[-1][1].append((e.group(1), e.group(2).strip(), e.group(3) or ""))
        else:
            d = re.match(r"#define (\w+(?:\([^)]*\))?) (.*?)\s*(?:/\*\s*(.*?)\s*\*/)?$", m.group("define"))
            groups[-1][1].append((d.group(1), d.group(2).strip(), d.group(3) or ""))
    return [group for group in groups if group[1]]


def sysvars(header):
    section = header[header.index("enum {\n    SYSVAR_TABLE_ADDRESS"):header.index("SYSVAR_COUNT")]
    items = []
    for m in re.finditer(r"(SYSVAR_\w+) = (\d+),\s*(/\*.*?\*/)?", section, re.S):
        text = " ".join(l.strip() for l in m.group(3)[2:-2].split("\n")) if m.group(3) else ""
        items.append((m.group(1), int(m.group(2)), re.sub(r"\s+", " ", text).strip()))
    return items


def top_level_items(text):
    """Split at commas outside parentheses."""
    items, depth, cur = [], 0, ""
    for ch in text:
        depth += ch == "("
        depth -= ch == ")"
        if ch == "," and depth == 0:
            items.append(cur.strip())
            cur = ""
        else:
            cur += ch
    if cur.strip():
        items.append(cur.strip())
    return items


def check_blocks(blocks, pack_table, codes):
    problems = []
    known = {value for _, value, _ in codes} | set(range(8193, 8200))
    for name, code, head, fields, _ in blocks:
        for tag in TAGS:
            if tag not in fields:
                problems.append(f"{name}: no {tag}: line")
        pack = fields.get("Pack", "").split()[0] if fields.get("Pack") else ""
        if pack not in pack_table:
            problems.append(f"{name}: pack {pack!r} is not declared")
            continue
        pack_fields = {f for f, _, _ in pack_table[pack][1]}
        if pack == "HP":
            pack_fields |= {f for f, _, _ in pack_table["AP"][1]}
        for tag in ("Reads", "Writes"):
            text = fields.get(tag, "")
            if text in ("-", ""):
                continue
            for item in top_level_items(text):
                word = re.sub(r"^each pack's ", "", item)
                first = re.match(r"[\w.]+", word)
                if word.startswith(("the ", "every ", "each ", "- ", "...")) or first is None:
                    continue
                field = first.group(0).split(".")[0]
                if field not in pack_fields:
                    problems.append(f"{name}: {tag} names {field!r}, not a field of {pack}")
        for number in re.findall(r"\d+", fields.get("Codes", "")):
            if int(number) not in known:
                problems.append(f"{name}: code {number} is not in marlix_error_list.h")
        if not re.match(r"^\w+: ", head):
            problems.append(f"{name}: the block does not start with the function's name")
    return problems


def render(include):
    header = read(os.path.join(include, "marlix.h"))
    codes = error_list(include)
    text_of = {value: text for _, value, text in codes}
    name_of = {value: name for name, value, _ in codes}
    blocks = function_blocks(header)
    pack_table = packs(header)
    out = []
    w = out.append
    w("# Marlix C reference")
    w("")
    w("Made from the comments of `include/marlix.h` and `include/marlix_error_list.h` by")
    w("`docs/make_reference.py`; the test suite checks that the two agree, so edit the header and run")
    w("`/usr/bin/python3 docs/make_reference.py` to change this page. The [guide](README.md) explains")
    w("the concepts.")
    w("")
    w("Every call: fill a pack, put the function code in `func`, call `MARLIX(&pack)`. The result is 0 or")
    w("a result code, also left in `stat`; list functions return the failing pack's position. Before Init")
    w("every call but Init gives 8302. Calls wait for another thread inside the engine at most")
    w("`SYSVAR_MUTEX_WAIT` milliseconds (640 otherwise). An unknown handle gives 8306, one of the wrong")
    w("kind 8308. Operating-system failures come back as their own numbers below 8192.")
    w("")
    w("## Functions")
    w("")
    w("| code | constant | function | pack |")
    w("|---|---|---|---|")
    for name, code, head, fields, _ in blocks:
        function = head.split(":")[0]
        w(f"| {code} | [`{name}`](#{name.lower()}) | {function} | {fields.get('Pack', '')} |")
    w("")
    for name, code, head, fields, notes in blocks:
        function, summary = head.split(":", 1)
        w(f"### {name}")
        w("")
        w(f"**{function}** (code {code}):{summary}")
        w("")
        w(f"- Pack: {fields.get('Pack', '')}")
        w(f"- Reads: {fields.get('Reads', '')}")
        w(f"- Writes: {fields.get('Writes', '')}")
        w(f"- Result: {fields.get('Result', '')}")
        listed = re.findall(r"\d+", fields.get("Codes", ""))
        if listed:
            w("- Codes: " + "; ".join(f"{n} `{name_of.get(int(n), 'close problem')}` ({close_text(int(n), text_of)})"
                                     for n in listed))
        else:
            w("- Codes: none of its own")
        if notes:
            w("")
            w(notes)
        w("")
    w("## Packs")
    w("")
    w("Every numeric field is 32 bits; pointers are native. `func` and `stat` come first in every pack.")
    w("")
    for name, (doc, fields) in pack_table.items():
        w(f"### {name}")
        w("")
        w(doc)
        w("")
        w("| field | declaration | meaning |")
        w("|---|---|---|")
        for field, decl, comment in fields:
            w(f"| `{field}` | `{decl}` | {comment.replace('|', '&#124;')} |")
        w("")
    w("## Named values")
    w("")
    for title, items in named_values(header):
        w(title)
        w("")
        w("| name | value | meaning |")
        w("|---|---|---|")
        for item, value, comment in items:
            w(f"| `{item}` | `{value}` | {comment.replace('|', '&#124;')} |")
        w("")
    w("## System variables")
    w("")
    w("Read with QuerySysVars, changed with SetSysVars (`QSP.item`, `QSP.itemValue`).")
    w("")
    w("| item | name | meaning |")
    w("|---|---|---|")
    for item, number, text in sysvars(header):
        w(f"| {number} | `{item}` | {text.replace('|', '&#124;')} |")
    w("")
    w("## Result codes")
    w("")
    w("`marlix_error_text(code)` and `marlix_error_name(code)` in `marlix_errors.h` give these texts and")
    w("names (header-only). 8610 and 8701 are warnings: the call did its work.")
    w("")
    w("| code | name | message |")
    w("|---|---|---|")
    for name, value, text in codes:
        w(f"| {value} | `{name}` | {text} |")
    w("")
    return "\n".join(out), check_blocks(blocks, pack_table, codes)


def close_text(code, text_of):
    if code in text_of:
        return text_of[code]
    bits = code - 8192
    parts = [what for bit, what in ((1, "header not written"), (2, "memory not released"), (4, "memo file not closed"))
             if bits & bit]
    return "closed, but " + " and ".join(parts)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--check", action="store_true")
    parser.add_argument("--out", default=os.path.join(HERE, "reference.md"))
    parser.add_argument("--include", default=os.path.join(HERE, "..", "include"))
    args = parser.parse_args()
    text, problems = render(args.include)
    for problem in problems:
        print(f"marlix.h: {problem}", file=sys.stderr)
    if args.check:
        current = read(args.out) if os.path.exists(args.out) else ""
        if current != text:
            sys.stderr.writelines(difflib.unified_diff(current.splitlines(True), text.splitlines(True),
                                                       args.out, "generated from include/"))
            print(f"{args.out} is made from include/marlix.h and include/marlix_error_list.h and differs "
                  f"from them: run /usr/bin/python3 docs/make_reference.py and commit docs/reference.md",
                  file=sys.stderr)
            return 1
        return 1 if problems else 0
    with open(args.out, "w", encoding="utf-8") as f:
        f.write(text)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())

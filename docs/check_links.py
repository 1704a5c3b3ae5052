#!/usr/bin/python3
"""Check the documentation's links: every relative link in README.md and
docs/*.md names a file that exists (anchors within a page name a heading of
it), and every page in docs/ is listed in the guide's index, docs/README.md.

    check_links.py SOURCE_DIR
"""
import os
import re
import sys


def anchors(text):
    """GitHub-style anchors of the headings in a page."""
    result = set()
    for heading in re.findall(r"^#+ (.*)$", text, re.M):
        slug = re.sub(r"[^\w\- ]", "", heading.strip().lower()).replace(" ", "-")
        result.add(slug)
    return result


def main():
    root = sys.argv[1]
    docs = os.path.join(root, "docs")
    pages = [os.path.join(root, "README.md")] + sorted(
        os.path.join(docs, name) for name in os.listdir(docs) if name.endswith(".md"))
    problems = []
    for page in pages:
        with open(page, encoding="utf-8") as f:
            text = f.read()
        text_without_code = re.sub(r"```.*?```", "", text, flags=re.S)
        for target in re.findall(r"\]\(([^)\s]+)\)", text_without_code):
            if re.match(r"^[a-z]+:", target):
                continue
            path, _, anchor = target.partition("#")
            file = os.path.normpath(os.path.join(os.path.dirname(page), path)) if path else page
            if not os.path.exists(file):
                problems.append(f"{os.path.relpath(page, root)}: link to a missing file: {target}")
            elif anchor and file.endswith(".md"):
                with open(file, encoding="utf-8") as f:
                    if anchor not in anchors(f.read()):
                        problems.append(f"{os.path.relpath(page, root)}: no heading for #{anchor}")
    with open(os.path.join(docs, "README.md"), encoding="utf-8") as f:
        index = f.read()
    for page in pages[1:]:
        name = os.path.basename(page)
        if name != "README.md" and f"]({name}" not in index:
            problems.append(f"docs/README.md does not link docs/{name}: add it to the list under More")
    for problem in problems:
        print(problem, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())

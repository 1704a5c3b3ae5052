#!/usr/bin/python3
"""Scripted sessions with marlixdemo.

Each case feeds the demo a typed session on standard input in a fresh
temporary directory and checks what a user at the console would check: the
menu, the option rules, the keys each test lists and their order, the rows
of the joined views and the memo listing, the files left behind.

    demo_session.py <path to marlixdemo> <case>
"""

import fcntl
import os
import re
import resource
import select
import shutil
import subprocess
import sys
import tempfile
import termios
import time

BANNER = "Marlix 2.503 Demo.  NLS IX3/DBF/DBT/external [16-Oct-96]\n\n"
TITLES = [
    "Import/Add/REINDEX, with import data generated on-the-fly to DBF.",
    "Key I/O on non-Marlix data file (only index file is maintained).",
    "Atomic INSERT (transaction-list of up to 512 files).",
    "Atomic UPDATE (transaction-list of up to 512 files).",
    "Two-table joined view of EMPLOYEE and DEPARTMENT tables.",
    "Memo support for text/BLOB data to DBT.",
    "Files blowout -- many files opened simultaneously.",
    "Lock file, region, & record; exclusive/shared relock.",
    "Import/Add/REINDEX (as #1) using Custom sortFunction (float key).",
]
PRESS_ENTER = "\nPress ENTER for select menu..."
MEMO_TEXTS = [
    "This is memo sample number uno",
    "This would then be number two",
    "And number three",
    "Number four, too",
    "Don't forget memo number five!",
    "Then comes memo six",
    "And since seven follows six, memo seven",
    "Eight is close to the last memo",
    "But nine is even close to the last memo",
    "Ten, now this is the last memo",
    "Well, no, that wasn't -- this is eleven",
    "Memo twelve is this",
    "Thirteen here, or is this unlucky?",
    "Memo Fourteen, now we're getting some where",
    "Memo Fifteen, this is the last (one for each employee record)",
]

# Key-scan rows "key  recNo\r" and key-and-record rows "key  recNo   record\r".
KEY_ROW = re.compile(r"([^\r\n]+?)  (\d{9})\r")
RECORD_ROW = re.compile(r"([^\r\n]+?)  (\d{9})   ([^\r\n]*)\r")


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


class Demo:
    """Runs marlixdemo in a directory of its own."""

    def __init__(self, binary):
        self.binary = binary
        self.directory = tempfile.mkdtemp(prefix="marlixdemo-")

    def close(self):
        shutil.rmtree(self.directory, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.directory, name)

    def run(self, typed, open_files=None, timeout=300, before_exec=None):
        """Feeds `typed` to the demo; returns (exit status, output).
        `before_exec` runs in the demo's process before the program starts,
        with that process's id."""

        def limit():
            if open_files is not None:
                resource.setrlimit(resource.RLIMIT_NOFILE, (open_files, open_files))
            if before_exec is not None:
                before_exec(os.getpid())

        result = subprocess.run([self.binary], input=typed.encode("latin-1"), stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, cwd=self.directory, timeout=timeout, preexec_fn=limit)
        self.last_output = result.stdout.decode("latin-1")
        check(result.stderr == b"", "the demo wrote to stderr: %r" % result.stderr[:500])
        return result.returncode, self.last_output

    def scratch_files(self):
        return sorted(name for name in os.listdir(self.directory) if name.startswith("$"))


def between(text, start, end=None):
    """The part of text after `start` and before the next `end`."""
    position = text.find(start)
    check(position >= 0, "missing %r" % start)
    rest = text[position + len(start):]
    if end is None:
        return rest
    stop = rest.find(end)
    check(stop >= 0, "missing %r after %r" % (end, start))
    return rest[:stop]


def test_run(output, title):
    """The output of one test: from its title line to the next menu."""
    return between(output, "\n%s\n\n" % title, PRESS_ENTER if PRESS_ENTER in output else None)


def key_scan(run):
    return [(key, int(rec)) for key, rec in KEY_ROW.findall(between(run, "keys...     \n", "\n..."))]


def record_scan(run):
    return [(key, int(rec), record) for key, rec, record in
            RECORD_ROW.findall(between(run, "keys+recs...\n", "\n..."))]


def expect_in(text, fragment):
    check(fragment in text, "expected %r in output" % fragment)


# ------------------------------------------------------------------ menu

def case_menu_exit(demo):
    status, out = demo.run("0\n")
    check(status == 0, "exit status %d" % status)
    expected = "\n" + BANNER + "Take your pick (each has selectable run options):\n\n 0. Exit demo\n"
    expected += "".join(" %d. %s\n" % (i + 1, t) for i, t in enumerate(TITLES)) + "\nSelection: "
    check(out == expected, "menu differs:\n%s" % out)
    check(demo.scratch_files() == [], "files made: %s" % demo.scratch_files())


def case_menu_redisplay(demo):
    # Each entry: what is typed, how many menus and "Press ENTER" prompts show.
    sessions = [
        ("", 1, 0),                           # the end of the input ends the demo
        ("\n\n0\n", 2, 1),                    # an empty line shows the menu again
        ("q\n\n0\n", 2, 1),                   # so does a letter
        ("\n\n:\n\n0\n", 3, 2),
        ("x" * 300 + "\n\n0\n", 2, 1),        # a long line is cut, its rest dropped
        ("0 and more\n9\n", 1, 0),            # only the first character counts
    ]
    for typed, menus, prompts in sessions:
        status, out = demo.run(typed)
        check(status == 0, "exit status %d for %r" % (status, typed[:20]))
        check(out.count(BANNER) == menus, "%d menus for %r" % (out.count(BANNER), typed[:20]))
        check(out.count(PRESS_ENTER) == prompts, "%d prompts for %r" % (out.count(PRESS_ENTER), typed[:20]))


def case_options_and_counts(demo):
    # The key-only test with its three answers: display (y/N), repeat (Y/n), count.
    cases = [
        # display, repeat, count, keys expected, display on, seed-1 keys
        ("y", "", "5", 5, True, True),
        ("Y", "", "3", 3, False, True),        # upper-case Y leaves (y/N) off
        ("yes", "N", "2", 2, True, True),      # upper-case N leaves (Y/n) on
        ("y", "", "0", 1, True, True),         # a count below 1 is 1
        ("y", "", "10000000", 1, True, True),  # ... and above 9999999 too
        ("y", "", "abc", 1, True, True),       # not a number counts as 0
        ("y", "", "  +4", 4, True, True),      # white space and a sign
        ("y", "", "-5", 1, True, True),
    ]
    first_keys = None
    for display, repeat, count, keys, shown, seeded in cases:
        status, out = demo.run("2\n%s\n%s\n%s\n\n0\n" % (display, repeat, count))
        check(status == 0, "exit status %d" % status)
        run = test_run(out, TITLES[1])
        check(re.search(r"took \d+ secs\. for %d keys\n" % keys, run), "scan of %d keys" % keys)
        check(("  Storing %d keys... \n" % keys in run) == shown, "display option for %r" % display)
        if shown:
            stored = KEY_ROW.findall(between(run, "keys... \n", "\n..."))
            check(len(stored) == keys, "%d keys shown while storing" % len(stored))
            if seeded:
                if first_keys is None:
                    first_keys = [k for k, _ in stored]
                check([k for k, _ in stored] == first_keys[:len(stored)], "seed 1 gives other keys")
    # The generator: seed 1, seed * 1103515245 + 12345, bits 16 to 30; the
    # first key is "%8.8i" of (16838 >> 3) * (5758 >> 3).
    check(first_keys[0] == "%8.8i" % ((16838 >> 3) * (5758 >> 3)), "first key %s" % first_keys[0])
    status, out = demo.run("2\ny\nn\n3\n\n0\n")
    stored = [k for k, _ in KEY_ROW.findall(between(test_run(out, TITLES[1]), "keys... \n", "\n..."))]
    check(stored != first_keys, "answering n still repeats the seed-1 keys")


# ------------------------------------------------------------------ single-file tests

def case_bulk_load(demo):
    # Reindex on a second thread (default) and on this thread with the callback.
    for threaded, count in (("", 25), ("n", 25), ("", 10000)):
        status, out = demo.run("1\ny\n%s\n%d\n\n0\n" % (threaded, count))
        check(status == 0, "exit status %d" % status)
        run = test_run(out, TITLES[0])
        check("Failed" not in run, "a failure: %s" % run[-400:])
        expect_in(run, "    Adding %d records...  took" % count)
        expect_in(run, "Reindexing %d records...  took" % count if threaded == "n"
                  else "Reindexing %d records...  " % count)
        keys = key_scan(run)
        expected = ["%4.4i%4.4i" % (n // 10000, n % 10000) for n in range(1, count + 1)]
        check([k for k, _ in keys] == expected, "keys not in the order added (%d keys)" % len(keys))
        check([r for _, r in keys] == list(range(1, count + 1)), "record numbers differ")
        records = record_scan(run)
        check(len(records) == count, "%d keys+recs" % len(records))
        check(all(rec[2].startswith(" 46599") for rec in records), "records shown from their tag byte")
        check(re.search(r"took \d+ secs\. for %d keys\n" % count, run), "scan of %d keys" % count)
        expect_in(run, "for %d keys & records\n" % count)
    check(keys[-1][0] == "00010000", "the 10000th key is %s" % keys[-1][0])
    # The buffer size was 0 (shown as 144) at the first run and 300 KB later.
    status, out = demo.run("1\n\n\n1\n\n1\n\n\n1\n\n0\n")
    expect_in(out, "Marlix reindex tmp buffer was 144 KB, now 300 KB\n")
    expect_in(out, "Marlix reindex tmp buffer was 300 KB, now 300 KB\n")


def case_custom_order(demo):
    for threaded in ("", "n"):
        status, out = demo.run("9\ny\n%s\n60\n\n0\n" % threaded)
        check(status == 0, "exit status %d" % status)
        run = test_run(out, TITLES[8])
        check("Failed" not in run, "a failure: %s" % run[-400:])
        expect_in(run, "Marlix reindex tmp buffer was 144 KB, now 512 KB\n")
        keys = key_scan(run)
        check(len(keys) == 60, "%d keys" % len(keys))
        salaries = [float(k[:10]) for k, _ in keys]
        check(all(re.fullmatch(r" *\d+\.\d\d", k[:10]) for k, _ in keys), "salary keys %r" % keys[:3])
        check(salaries == sorted(salaries), "salaries not in numeric order")
        check(all(30000.5 <= s <= 62767.5 for s in salaries), "salary out of range")
        check(sorted(r for _, r in keys) == list(range(1, 61)), "every record has one key")
        check(len(record_scan(run)) == 60, "keys+recs")
        # Text order would differ wherever the digits before the point differ in count.
        check("count or handle is 0" not in run, "compare routine called with no length or handle")


def case_key_only(demo):
    # 3000 keys from seed 1 include products that repeat (0 among them).
    status, out = demo.run("2\ny\n\n3000\n\n0\n")
    check(status == 0, "exit status %d" % status)
    run = test_run(out, TITLES[1])
    duplicates = re.search(r"took \d+ secs\. \(had (\d+) duplicates--ignored\)\n", run)
    check(duplicates is not None and int(duplicates.group(1)) > 0, "no duplicates reported")
    stored = KEY_ROW.findall(between(run, "  Storing 3000 keys... \n", "\n..."))
    check([int(r) for _, r in stored] == list(range(1, 3001)), "record numbers while storing")
    scanned = KEY_ROW.findall(between(run, "Accessing 3000 keys in order... \n", "\n..."))
    check(len(scanned) == 3000, "%d keys found" % len(scanned))
    check([k for k, _ in scanned] == sorted(k for k, _ in stored), "scan is not the stored keys in order")
    check(len(set(k for k, _ in scanned)) == 3000, "a key stored twice")
    expect_in(run, "for 3000 keys\n")


def case_insert(demo):
    status, out = demo.run("3\ny\n\n40\n\n3\ny\n\n40\n\n0\n")
    check(status == 0, "exit status %d" % status)
    runs = out.split("\n%s\n\n" % TITLES[2])[1:]
    check(len(runs) == 2, "two runs")
    scans = []
    for run in runs:
        check("Failed" not in run, "a failure: %s" % run[-400:])
        expect_in(run, "INSERT_XB, an all-or-nothing transaction insert into up to\n256 files from a single call.\n\n")
        keys = key_scan(run)
        check(len(keys) == 40, "%d keys" % len(keys))
        check([k for k, _ in keys] == sorted(k for k, _ in keys), "keys out of order")
        check(all(re.fullmatch(r"[01]\d{8}", k) for k, _ in keys), "SSNs start with 0 or 1")
        records = record_scan(run)
        check([r[0] for r in records] == [k for k, _ in keys], "keys+recs differ from keys")
        check(all(r[2] == " %sYourLastName" % r[0] for r in records), "record does not carry its key")
        scans.append(keys)
    check(scans[0] == scans[1], "the repeat option gave other keys")


def case_update(demo):
    for optimize in ("", "n"):
        status, out = demo.run("4\ny\n\n%s\n30\n\n0\n" % optimize)
        check(status == 0, "exit status %d" % status)
        run = test_run(out, TITLES[3])
        check("Failed" not in run, "a failure: %s" % run[-400:])
        expect_in(run, "\nUpdating the entire database by adding 200000000 to key field\n")
        expect_in(run, "for 30 updates\n")
        check(("Optimizing index... (no callback in this example)Done\n" in run) == (optimize == ""),
              "optimize option")
        keys = key_scan(run)
        check(len(keys) == 30, "%d keys" % len(keys))
        check(all(re.fullmatch(r"[23]\d{8}", k) for k, _ in keys), "an SSN not moved: %r" % keys[:3])
        check([k for k, _ in keys] == sorted(k for k, _ in keys), "keys out of order")
        records = record_scan(run)
        check(all(r[2].startswith(" " + r[0]) for r in records), "records not rewritten with their keys")


# ------------------------------------------------------------------ multi-file tests

ROW = re.compile(r"^ (\d{9}) (.{16}) (.{16}) (\d{8}) (.*)$")
DEPT_ROW = re.compile(r"^ (.{16}) (.{7}) (.{4})     (\S*) (\S*)$")


def view_rows(text):
    return [ROW.match(line).groups() for line in text.split("\n") if ROW.match(line)]


def case_joined_views(demo):
    status, out = demo.run("5\n\n\n\n0\n")
    check(status == 0, "exit status %d" % status)
    run = test_run(out, TITLES[4])
    check("Error!" not in run and "Failed" not in run, "a failed lookup: %s" % run)
    header = " EMP.SSN   LNAME            FNAME            HIRED    DEPARTMENT\n"
    by_ssn = view_rows(between(run, header, "\nThat was in SSN order."))
    by_name = view_rows(between(run, "Press <Enter> for LNAME+last-4 order... \n" + header, "\nThose were"))
    depts = [DEPT_ROW.match(line).groups() for line in
             between(run, " DEPARTMENT       DEPT_ID ASSIGNED MANAGER\n").split("\n") if DEPT_ROW.match(line)]
    check((len(by_ssn), len(by_name), len(depts)) == (15, 15, 8),
          "rows %d, %d, %d" % (len(by_ssn), len(by_name), len(depts)))
    check([r[0] for r in by_ssn] == sorted(r[0] for r in by_ssn), "SSN view out of order")
    check(len(set(r[0] for r in by_ssn)) == 15, "SSNs not unique")
    check(sorted(by_ssn) == sorted(by_name), "the two views show other rows")
    name_order = [(r[1][:4].upper(), r[0][5:]) for r in by_name]
    check(name_order == sorted(name_order), "name view not by 4 letters of LNAME, then SSN digits 6-9")
    check(len(set(r[1][:4] for r in by_name)) < 15, "no tie on the first four letters")
    check(sum(1 for r in by_ssn if r[3] == "19930230") == 1, "the impossible date")
    check(all(1985 <= int(r[3][:4]) <= 1995 for r in by_ssn), "hire dates out of range")
    ids = [d[1].strip() for d in depts]
    check(ids == sorted(ids), "departments not in DEPT_ID order")
    check(sorted(ids) == sorted(["BOSS", "GO4", "PRG", "R&D", "MKT", "ACC", "PSY", "HUM"]), "departments %s" % ids)
    assigned = {d[1].strip(): int(d[2]) for d in depts}
    names = {d[0].rstrip(): d[1].strip() for d in depts}
    counted = {}
    for row in by_ssn:
        dept = names.get(row[4].rstrip())
        check(dept is not None, "department %r of %s not listed" % (row[4], row[0]))
        counted[dept] = counted.get(dept, 0) + 1
    check(counted == {k: v for k, v in assigned.items() if v}, "ASSIGNED %s, counted %s" % (assigned, counted))
    check(assigned["PRG"] == 7, "PRG has %d" % assigned["PRG"])
    employees = {(r[2].rstrip(), r[1].rstrip()) for r in by_ssn}
    for d in depts:
        check((d[3], d[4]) in employees, "manager %s %s is no employee" % (d[3], d[4]))


def case_memos(demo):
    status, out = demo.run("6\n\n0\n")
    check(status == 0, "exit status %d" % status)
    run = test_run(out, TITLES[5])
    expect_in(run, "Memo file example (sort order is by SSN, not in memo number order)\n\n")
    rows = [ROW.match(line).groups() for line in run.split("\n") if ROW.match(line)]
    check(len(rows) == 15, "%d rows" % len(rows))
    check([r[0] for r in rows] == sorted(r[0] for r in rows), "not in SSN order")
    shown = [r[4] for r in rows]
    check(all(s.endswith(">") for s in shown), "memo column without '>'")
    prefixes = [t[:24] + ">" for t in MEMO_TEXTS]
    check(sorted(shown) == sorted(prefixes), "memo texts differ: %s" % shown)
    check(shown != prefixes, "memos listed in memo-number order")
    check(sorted(demo.scratch_files()) == ["$qz_memo.dbf", "$qz_memo.dbt", "$qz_memo.ix3"],
          "files %s" % demo.scratch_files())


def case_many_files(demo):
    # typed count, data files used (half the files)
    cases = [("1", 1), ("0", 1), ("7", 3), ("5000", 512)]
    hard_limit = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
    for typed, half in cases:
        status, out = demo.run("7\n%s\n\n0\n" % typed)
        check(status == 0, "exit status %d" % status)
        run = test_run(out, TITLES[6])
        expect_in(run, "Max files to generate (half data+half index)? (max 1024): ")
        expect_in(run, "Using %d data and %d index files for a total of %d files\n\n" % (half, half, 2 * half))
        check(demo.scratch_files() == [], "files left: %s" % demo.scratch_files()[:5])
        if hard_limit != resource.RLIM_INFINITY and hard_limit < 2 * half + 16:
            continue  # this machine cannot open them all: the low-limit run below covers that
        for phase in ("Created: %d data files - took", " Opened: %d data files - took",
                      "Created: %d index files- took", " Opened: %d index files- took",
                      " Closed: %d index files- took", " Closed: %d data files - took",
                      "Deleted: %d index files- took", "Deleted: %d data files - took"):
            expect_in(run, phase % half)
        check("Failed" not in run and "ran out" not in run, "a failure: %s" % run[-300:])
        check(demo.scratch_files() == [], "files left: %s" % demo.scratch_files()[:5])
    # With few file handles the opens stop at code 4; everything is still
    # closed and deleted, and the menu goes on.
    status, out = demo.run("7\n200\n\n0\n", open_files=40)
    check(status == 0, "exit status %d" % status)
    run = test_run(out, TITLES[6])
    failed = re.search(r"Failed (data|index) file #(\d+) open\.    Err: 4\n\nYou ran out of handles after (\d+) "
                       r"handles\.\n\n", run)
    check(failed is not None, "no stop at code 4: %s" % run[-600:])
    got = int(failed.group(3))
    check(0 < got < 40, "handles got: %d" % got)
    expect_in(run, "Created: 100 data files - took")
    expect_in(run, "Deleted: 100 data files - took")
    expect_in(run, "\nRepeat:  You ran out of handles after %d handles.\n\n" % got)
    check(out.count(BANNER) == 2, "the menu did not come back")
    check(demo.scratch_files() == [], "files left: %s" % demo.scratch_files()[:5])
    names = re.findall(r"\$([0-9a-f]{4})(\d{3})\.(dbf|ix3)", run)
    check(names == [], "names shown without a failed delete")


def case_many_files_failed_create(demo):
    """A data file of the blowout test cannot be made: what was made is
    deleted again, and as no file was opened the failure ends the menu."""
    for number in (1, 2):
        def take_name(pid):
            # The demo's names: "$" + low 16 bits of its pid in hex + "%3.3i".
            os.mkdir(os.path.join(demo.directory, "$%4.4x%3.3i.dbf" % (pid & 0xFFFF, number)))

        status, out = demo.run("7\n6\n\n0\n", before_exec=take_name)
        # The directory was made in the demo's process: find it by its shape.
        for name in demo.scratch_files():
            if os.path.isdir(demo.path(name)):
                os.rmdir(demo.path(name))
        check(status == 0, "exit status %d" % status)
        run = test_run(out, TITLES[6])
        expect_in(run, "Failed data file #%d create.  Err: 80\n" % number)
        expect_in(run, " Closed: 0 index files- took")
        expect_in(run, " Closed: 0 data files - took")
        expect_in(run, "Deleted: %d data files - took" % (number - 1))
        check("Opened" not in run, "opened after a failed create")
        check(PRESS_ENTER not in out and out.count(BANNER) == 1,
              "menu went on after a failure before any open (file #%d)" % number)
        check(demo.scratch_files() == [], "files left: %s" % demo.scratch_files())


LOCK_OK = ("(Self-running module)\n\n"
           "Creating one data file ... opening ... Done.\n"
           "Creating two index files ... opening ... Done.\n\n"
           "Locking the database (exclusive locks) ... Done.\n\n"
           "INSERT_XB one item into database ... Done.\n\n"
           "Unlocking the database (exclusive locks) ... Done.\n\n"
           "Closing files ... Done.\n")


def case_locking(demo):
    status, out = demo.run("8\n\n8\n\n0\n")
    check(status == 0, "exit status %d" % status)
    check(out.count("\n%s\n\n%s" % (TITLES[7], LOCK_OK)) == 2, "locking test output:\n%s" % out)
    records = int.from_bytes(open(demo.path("$qz_lock.dbf"), "rb").read()[4:8], "little")
    check(records == 1, "data file holds %d records" % records)


def case_locking_conflict(demo):
    """Another process holds an exclusive lock on the second index.

    The demo asks nothing between creating its files and locking them, so
    the session holds it there: its output goes to a one-page pipe that the
    session fills up to just below the lock step's first message, so the
    demo's write of that message waits until the session has taken its own
    lock on the new index and starts reading again."""
    read_end, write_end = os.pipe()
    fcntl.fcntl(write_end, fcntl.F_SETPIPE_SZ, 4096)
    check(fcntl.fcntl(write_end, fcntl.F_GETPIPE_SZ) == 4096, "pipe size")
    demo_process = subprocess.Popen([demo.binary], stdin=subprocess.PIPE, stdout=write_end, stderr=subprocess.DEVNULL,
                                    cwd=demo.directory)
    output = b""

    def read_some(wait):
        ready, _, _ = select.select([read_end], [], [], wait)
        return os.read(read_end, 65536) if ready else b""

    def pending():
        return int.from_bytes(fcntl.ioctl(read_end, termios.FIONREAD, b"\0\0\0\0"), "little")

    try:
        deadline = time.time() + 20
        while not output.endswith(b"Selection: ") and time.time() < deadline:
            output += read_some(1)
        check(output.endswith(b"Selection: "), "no menu")
        before_lock = ("\n%s\n\n(Self-running module)\n\nCreating one data file ... opening ... Done.\n"
                       "Creating two index files ... opening ... Done.\n\n" % TITLES[7]).encode()
        lock_message = b"Locking the database (exclusive locks) ... "
        padding = 4096 - len(before_lock) - (len(lock_message) // 2)
        os.write(write_end, b"#" * padding)
        demo_process.stdin.write(b"8\n\n0\n")
        demo_process.stdin.flush()
        deadline = time.time() + 20
        while pending() < padding + len(before_lock) and time.time() < deadline:
            time.sleep(0.01)
        time.sleep(0.3)
        check(pending() == padding + len(before_lock), "demo not held before its lock: %d" % pending())
        holder = os.open(demo.path("$qz_lok2.ix3"), os.O_RDWR)
        try:
            fcntl.lockf(holder, fcntl.LOCK_EX | fcntl.LOCK_NB, 0x7FFFFFFF, 0)
            demo_process.stdin.close()
            while demo_process.poll() is None or pending() > 0:
                output += read_some(0.2)
        finally:
            os.close(holder)
        status = demo_process.wait(timeout=30)
    finally:
        if demo_process.poll() is None:
            demo_process.kill()
        os.close(write_end)
        os.close(read_end)
    out = output.decode("latin-1").replace("#", "")
    check(status == 0, "exit status %d" % status)
    expected = ("Locking the database (exclusive locks) ... Lock failed on index, LP[1], err: 33\n\n"
                "Unlocking the database (exclusive locks) ... Done.\n\n"
                "Closing files ... Done.\n")
    check(expected in out, "output:\n%s" % out[-700:])
    check("INSERT_XB one item" not in out, "inserted without the lock")
    check(out.count(BANNER) == 2, "the menu did not come back")
    records = int.from_bytes(open(demo.path("$qz_lock.dbf"), "rb").read()[4:8], "little")
    check(records == 0, "data file holds %d records" % records)


def case_locking_failed_create(demo):
    """A file of the locking test cannot be made: nothing is locked, but the
    unlock and closing steps are still shown, and what was opened is closed."""
    # scratch name taken by a directory, the failure shown, whether the menu goes on
    cases = [
        ("$qz_lock.dbf", "Creating one data file ... Failed data file create.  Err: 80\n", False),
        ("$qz_lok1.ix3", "Creating two index files ... Failed first index file create.  Err: 80\n", True),
        ("$qz_lok2.ix3", "Creating two index files ... Failed second index file create.  Err: 80\n", True),
    ]
    for taken, failure, menu_goes_on in cases:
        os.mkdir(demo.path(taken))
        try:
            status, out = demo.run("8\n\n0\n")
        finally:
            os.rmdir(demo.path(taken))
        check(status == 0, "exit status %d" % status)
        expected = failure + ("\nUnlocking the database (exclusive locks) ... Done.\n\n"
                              "Closing files ... Done.\n")
        check(expected in out, "with %s taken:\n%s" % (taken, out[-500:]))
        check("Locking the database" not in out, "locked after a failed create")
        check((PRESS_ENTER in out) == menu_goes_on, "menu after a failure with %s taken" % taken)
        if menu_goes_on:
            # The data file was made and opened, and closed again empty.
            records = int.from_bytes(open(demo.path("$qz_lock.dbf"), "rb").read()[4:8], "little")
            check(records == 0, "data file holds %d records" % records)


# ------------------------------------------------------------------ results of failed tests

def case_failed_tests(demo):
    # A scratch name taken by a directory makes its create fail with 80 (the
    # delete before it fails too, and is ignored).
    os.mkdir(demo.path("$qz_ko.ix3"))
    status, out = demo.run("2\n\n\n1\n\n0\n")
    check(status == 0, "exit status %d" % status)
    expect_in(out, "Failed index file create.  Err: 80\n")
    # The code that ended the test is explained in words.
    expect_in(out, "Err: 80\n80: the file already exists\n")
    # Nothing was open: the failure ends the menu loop.
    check(PRESS_ENTER not in out and out.count(BANNER) == 1, "menu went on after a failure before any open")
    os.mkdir(demo.path("$qz_rix.ix3"))
    status, out = demo.run("1\n\n0\n")
    check(status == 0, "exit status %d" % status)
    expect_in(out, "Failed index file create.  Err: 80\n")
    # The data file was open and closed well: the menu goes on.
    check(PRESS_ENTER in out and out.count(BANNER) == 2, "menu ended after a failure with files open")
    check("How many records" not in out, "options asked after the failure")


CASES = {name[len("case_"):]: fn for name, fn in globals().items() if name.startswith("case_")}


def main():
    if len(sys.argv) != 3 or sys.argv[2] not in CASES:
        print("usage: demo_session.py <marlixdemo> <%s>" % "|".join(sorted(CASES)))
        return 2
    demo = Demo(os.path.abspath(sys.argv[1]))
    try:
        CASES[sys.argv[2]](demo)
    except Failure as failure:
        print("FAILED: %s" % failure)
        tail = getattr(demo, "last_output", "")
        if tail:
            print("--- last output (end) ---\n%s" % tail[-1500:])
        return 1
    finally:
        demo.close()
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())

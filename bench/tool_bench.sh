#!/bin/sh
# The marlix tool on 1,000,000 records with two indexes:
#   - `marlix check` against reading the three files once (cat, warm cache);
#   - `marlix dump --format csv` against dbfread writing the same CSV through
#     Python's csv module.
# Prints the best of three runs of each, and the ratios.
# Usage: bench/tool_bench.sh [BUILD_DIR] [RECORDS]
set -e
BUILD=${1:-build/release}
RECORDS=${2:-1000000}
MARLIX=$(cd "$BUILD" && pwd)/tools/marlix
WORK=$(mktemp -d "${TMPDIR:-/tmp}/marlix-tool-bench-XXXXXX")
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"

/usr/bin/python3 - "$RECORDS" <<'PY'
import random, sys
random.seed(1)
names = ['ADAMS', 'BAKER', 'CLARK', 'DAVIS', 'EVANS', 'FOX', 'GRANT', 'HILL', 'IRWIN', 'JONES']
with open('big.csv', 'w') as f:
    f.write('id,name,city,balance,joined,ok\n')
    for i in range(1, int(sys.argv[1]) + 1):
        f.write('%d,%s%d,City%d,%.2f,20%02d-%02d-%02d,%s\n' % (
            i, random.choice(names), i % 997, i % 101, random.uniform(-1000, 100000),
            i % 25, 1 + i % 12, 1 + i % 28, 'true' if i % 2 else 'false'))
PY
"$MARLIX" import big.csv --to big.dbf --quiet >/dev/null
"$MARLIX" create-index big.dbf id.ix3 --key ID --quiet >/dev/null
"$MARLIX" create-index big.dbf name.ix3 --key "UPPER(NAME)" --duplicates --quiet >/dev/null

# best of three, in seconds
best() {
  b=""
  for run in 1 2 3; do
    s=$(date +%s.%N); sh -c "$1" >/dev/null 2>&1; e=$(date +%s.%N)
    t=$(echo "$e - $s" | bc)
    if [ -z "$b" ] || [ "$(echo "$t < $b" | bc)" = 1 ]; then b=$t; fi
  done
  echo "$b"
}

cat big.dbf id.ix3 name.ix3 >/dev/null
read_once=$(best "cat big.dbf id.ix3 name.ix3")
check=$(best "'$MARLIX' check big.dbf --index id.ix3 --index name.ix3")
dump=$(best "'$MARLIX' dump big.dbf --format csv > out.csv")
python=$(best "/usr/bin/python3 -c \"
import csv, dbfread
t = dbfread.DBF('big.dbf')
w = csv.writer(open('py.csv', 'w', newline=''))
w.writerow(t.field_names)
for r in t: w.writerow(list(r.values()))
\"")
echo "records: $RECORDS, files: $(du -ch big.dbf id.ix3 name.ix3 | tail -1 | cut -f1)"
echo "reading the three files once (cat):       ${read_once} s"
echo "marlix check with two indexes:            ${check} s  ($(echo "scale=1; $check / $read_once" | bc) x reading)"
echo "marlix dump --format csv:                 ${dump} s"
echo "dbfread + csv module:                     ${python} s  (marlix dump $(echo "scale=1; $python / $dump" | bc) x faster)"

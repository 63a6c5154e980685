#!/usr/bin/env bash
# Installs the build as `cmake --install --prefix /usr` would, but below a scratch DESTDIR, and
# runs the installed program as a user with an empty home would: the window and the command-line
# jobs keep their data in ~/青禾客户管理系统, never beside the executable (which, for root, is a
# writable folder: only the installed layout tells the program where it is).
# Usage: install_test.sh CMAKE BUILD_DIR
set -euo pipefail
cmake=$1
build=$2
source_dir=$(cd "$(dirname "$0")/.." && pwd)

tmp=$(mktemp -d)
pid=
cleanup() {
  if [ -n "$pid" ]; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

dest=$tmp/root
DESTDIR=$dest "$cmake" --install "$build" --prefix /usr >/dev/null

# Exactly the program, its menu entry and its icon: no tests, no benchmarks.
expected='usr/bin/qinghe-crm
usr/share/applications/qinghe-crm.desktop
usr/share/icons/hicolor/scalable/apps/qinghe-crm.svg'
installed=$(cd "$dest" && find . ! -type d | sed 's|^\./||' | LC_ALL=C sort)
[ "$installed" = "$expected" ] || fail "installed files are not the expected three:
$installed"
bin=$dest/usr/bin/qinghe-crm
desktop=$dest/usr/share/applications/qinghe-crm.desktop
[ -x "$bin" ] || fail "$bin is not executable"
cmp -s "$dest/usr/share/icons/hicolor/scalable/apps/qinghe-crm.svg" \
  "$source_dir/resources/icons/app.svg" || fail "the installed icon is not resources/icons/app.svg"
for line in 'Name=青禾客户管理系统' 'Exec=qinghe-crm' 'Icon=qinghe-crm' 'Terminal=false' \
  'Categories=Office;'; do
  grep -qxF "$line" "$desktop" || fail "the menu entry has no line $line"
done
if command -v desktop-file-validate >/dev/null 2>&1; then
  # It prints hints as well as errors; only errors and warnings fail it.
  report=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate: $report"
  if grep -qE 'error:|warning:' <<<"$report"; then fail "desktop-file-validate: $report"; fi
else
  echo "SKIP: desktop-file-validate is not installed (apt-get install desktop-file-utils)," \
    "the menu entry is not validated"
fi

if ! command -v sqlite3 >/dev/null 2>&1; then
  fail "sqlite3 is needed to read the installed program's database (scripts/bootstrap installs it)"
fi

home=$tmp/home
mkdir -p "$home"
data=$home/青禾客户管理系统/data
nothing_beside_binary() {
  for f in data 数据库备份; do
    [ ! -e "$dest/usr/bin/$f" ] || fail "the installed program made $f beside itself"
  done
}

# The window, started as from the menu: no --home.
HOME=$home QT_QPA_PLATFORM=offscreen "$bin" >"$tmp/window.log" 2>&1 &
pid=$!
for ((i = 0; i < 200; i++)); do
  [ -f "$data/khb.qhdb" ] && break
  if ! kill -0 "$pid" 2>/dev/null; then
    cat "$tmp/window.log" >&2
    fail "the installed program ended before it made $data/khb.qhdb"
  fi
  sleep 0.1
done
nothing_beside_binary
[ -f "$data/khb.qhdb" ] || fail "no $data/khb.qhdb 20 s after the start"
kill "$pid"
wait "$pid" 2>/dev/null || true
pid=

# The command-line jobs go to the same database.
printf '客户姓名,电话\n张三,13800000000\n' >"$tmp/客户.csv"
HOME=$home "$bin" import "$tmp/客户.csv" >"$tmp/import.log" 2>&1 ||
  fail "import failed: $(cat "$tmp/import.log")"
[ "$(sqlite3 "$data/khb.qhdb" 'SELECT xm FROM khlist_tolu')" = 张三 ] ||
  fail "the import did not land in $data/khb.qhdb"
HOME=$home "$bin" backup "$tmp/备份" >"$tmp/backup.log" 2>&1 ||
  fail "backup failed: $(cat "$tmp/backup.log")"
[ "$(sqlite3 "$tmp/备份.tolu" 'SELECT xm FROM khlist_tolu')" = 张三 ] ||
  fail "the backup is not of $data/khb.qhdb"
nothing_beside_binary
databases=$(find "$tmp" -name khb.qhdb)
[ "$databases" = "$data/khb.qhdb" ] || fail "databases other than $data/khb.qhdb: $databases"
echo "installed program keeps its data in $data"

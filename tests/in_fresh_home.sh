#!/usr/bin/env bash
# Runs a command (the test suite) as if in the home of a user who already uses the programs,
# and fails where it changed anything there.
#
#   tests/in_fresh_home.sh COMMAND [ARGS...]
#
# A fresh directory holds a home with a database in its data directory, a point directory
# (XP) with a configuration and autoexec/, and a program directory (NACHSPUR_HOME) with a
# database and a configuration. COMMAND runs with HOME, XP and NACHSPUR_HOME on these,
# XDG_DATA_HOME unset, and that fresh directory as its current directory. Afterwards every
# name, every byte and every mode below it must be as before; the status is COMMAND's, or 1
# where it succeeded and something changed.
set -uo pipefail

if [ $# -eq 0 ]; then
  echo "usage: $0 COMMAND [ARGS...]" >&2
  exit 2
fi

fresh=$(mktemp -d "${TMPDIR:-/tmp}/nachspur-fresh-home-XXXXXX") || exit 2
trap 'rm -rf "$fresh"' EXIT

# The bytes of a database: the version record, then the persons. A record is 41 bytes: the
# address as four little-endian words (net, zone, box, point), the name blank-filled to 20
# bytes, the mail program, the code NUL-filled to 11 bytes and a status byte.
byte() { printf "\\$(printf %03o "$1")"; }
word() { byte $(($1 & 255)); byte $(($1 >> 8)); }
record() {  # net zone box point name mailer code
  word "$1"; word "$2"; word "$3"; word "$4"; printf '%-20.20s' "$5"; byte "$6"
  printf '%s' "$7"; head -c $((11 - ${#7})) /dev/zero; byte 0
}
mkdir -p "$fresh/home/.local/share/nachspur" "$fresh/xp/autoexec" "$fresh/program"
chmod 700 "$fresh/home/.local/share/nachspur"
{
  record 2 1 0 0 "VERSIONSVERWALTUNG" 0 ""
  record 2 240 5 1 "HANS MEIER" 4 12345
  record 2 240 7 3 "OTTO MUELLER" 4 67890
} >"$fresh/home/.local/share/nachspur/NACHSPUR.DAT"
cp "$fresh/home/.local/share/nachspur/NACHSPUR.DAT" "$fresh/program/NACHSPUR.DAT"
printf 'ADRESSE\r\nMAILER\r\nNACHRICHT\r\n' >"$fresh/xp/NACHSPUR.CFG"
printf 'ADRESSE\r\nDATEIOUT %s\r\n' "$fresh/program/NACHSPUR.OUT" >"$fresh/program/NACHSPUR.CFG"
printf 'keep\r\n' >"$fresh/xp/autoexec/KEEP.ZER"
chmod 640 "$fresh/program/NACHSPUR.DAT"

# Every entry: its type, mode and name, the target of a link, the checksum of a file.
snapshot() {
  (cd "$fresh" && find . -printf '%y %m %p %l\n' | LC_ALL=C sort &&
     find . -type f -print0 | LC_ALL=C sort -z | xargs -0 sha256sum)
}
before=$(snapshot)

(cd "$fresh" && env -u XDG_DATA_HOME HOME="$fresh/home" XP="$fresh/xp" \
   NACHSPUR_HOME="$fresh/program" "$@")
status=$?

after=$(snapshot)
if [ "$before" != "$after" ]; then
  echo "$0: the command changed the user's files in $fresh:" >&2
  diff <(echo "$before") <(echo "$after") >&2
  [ "$status" -ne 0 ] || status=1
fi
exit "$status"

#!/usr/bin/env bash
# The benchmark table: generates the data under DATA (fixed seeds), times every figure as the
# median of RUNS whole-process runs (after a warm-up) and prints one table. A ratio is the
# median of the ratios of runs made in turn (A B A B ...), so that it holds while the
# machine's speed drifts. Called by `make bench` with the release build's directory.
set -euo pipefail
BUILD=${1:?build directory}
DATA=${2:?data directory}
# The bin/ of a build of the baseline commit, for the rows that compare with it (optional).
BASE=${3:-}
RUNS=${RUNS:-5}
SCAN_BYTES=${SCAN_BYTES:-1000000000}
ADV_BYTES=${ADV_BYTES:-200000000}
POLL_BYTES=${POLL_BYTES:-200000000}
BIN=$BUILD/bin
GEN=$BUILD/bench/nachspur_gen
MEASURE=$BUILD/bench/nachspur_measure
export LC_ALL=C

mkdir -p "$DATA"
cd "$DATA"
DATA=$PWD

# A point directory: configuration, database of N persons, AUTOEXEC/.
point() {  # point DIR PERSONS MODE
  rm -rf "$1" && mkdir -p "$1/AUTOEXEC"
  "$GEN" config "$1/NACHSPUR.CFG" "$3"
  "$GEN" database "$1/NACHSPUR.DAT" "$2"
}
m() { "$MEASURE" "$RUNS" "$@"; }
seconds() { cut -d' ' -f1 <<<"$1"; }
kb() { cut -d' ' -f2 <<<"$1"; }
row() { printf '%-58s %12s %12s %10s %s\n' "$@"; }
# A row of a paired measurement: both medians and the median ratio.
paired() {  # paired LABEL "$(m A --vs B)"
  local f
  read -r -a f <<<"$2"
  row "$1" "${f[0]}" "${f[2]}" "$(printf '%.2f' "${f[4]}")"
}
# The same with the spread of the pair ratios and the median difference in milliseconds,
# for rows of a few milliseconds.
spread() {  # spread LABEL "$(m A --vs B)"
  local f
  read -r -a f <<<"$2"
  row "$1" "${f[0]}" "${f[2]}" "$(printf '%.2f' "${f[4]}")" \
      "$(awk -v lo="${f[5]}" -v hi="${f[6]}" -v d="${f[7]}" \
          'BEGIN { printf "(%.2f-%.2f, %+.2f ms)", lo, hi, d * 1000 }')"
}
field() { cut -d' ' -f"$2" <<<"$1"; }

echo "Generating data in $DATA ..."
# Generated once per size: the same seed gives the same bytes.
SCAN=scan-$SCAN_BYTES.buf NORMAL=normal-$ADV_BYTES.buf ADVERSARIAL=adversarial-$ADV_BYTES.buf
[ -s "$SCAN" ] || "$GEN" buffer "$SCAN" "$SCAN_BYTES" 14500
[ -s "$NORMAL" ] || "$GEN" buffer "$NORMAL" "$ADV_BYTES" 14500
[ -s "$ADVERSARIAL" ] || "$GEN" adversarial "$ADVERSARIAL" "$ADV_BYTES"
point scan 14000 ram
point stat3625 3625 ram
point stat14500 14500 ram
point xms3625 3625 xms
point xms14500 14500 xms

echo
row "figure" "median s" "other s" "ratio"
row "------" "--------" "-------" "-----"

export XP NACHSPUR_HOME
XP=$DATA/scan NACHSPUR_HOME=$DATA/scan
cp scan/NACHSPUR.DAT scan/NACHSPUR.DAT.orig
RESTORE="cp $DATA/scan/NACHSPUR.DAT.orig $DATA/scan/NACHSPUR.DAT"
GREP=(grep -c -E '^(ABS|MAILER):' "$DATA/$SCAN")
scan=$(m --before "$RESTORE" -- "$BIN/nachspur" "$DATA/$SCAN" --vs -- "${GREP[@]}")
paired "scan $((SCAN_BYTES / 1000000)) MB, 14000 cached persons vs grep -c" "$scan"
row "  scanner peak memory (KB)" "$(kb "$scan")" "" ""
# The scanner reads its buffer in a second thread where it has a second processor; on one
# processor it does all the work in one thread.
if command -v taskset >/dev/null; then
  paired "  the same on one processor vs grep -c" \
      "$(m --before "$RESTORE" -- taskset -c 0 "$BIN/nachspur" "$DATA/$SCAN" --vs -- "${GREP[@]}")"
fi

# A point's large buffer: 14400 senders against the 14000 persons, who keep their programs
# and codes but for one message in about 170, so that few records are written (the 1 GB
# buffer above rewrites a record whenever a sender leaves out its MAILER line). On one
# processor both programs are pinned to it.
POLL=poll-$POLL_BYTES.buf
[ -s "$POLL" ] || "$GEN" poll-buffer "$POLL" "$POLL_BYTES" 14400
GREPPOLL=(grep -c -E '^(ABS|MAILER):' "$DATA/$POLL")
paired "poll buffer $((POLL_BYTES / 1000000)) MB, 14400 senders, 14000 cached vs grep -c" \
    "$(m --before "$RESTORE" -- "$BIN/nachspur" "$DATA/$POLL" --vs -- "${GREPPOLL[@]}")"
if command -v taskset >/dev/null; then
  paired "  the same, both on one processor" \
      "$(m --before "$RESTORE" -- taskset -c 0 "$BIN/nachspur" "$DATA/$POLL" \
           --vs -- taskset -c 0 "${GREPPOLL[@]}")"
  # On more than two processors the buffer is read in chunks by several threads; on two, by
  # one reading thread beside the registering one.
  paired "  the same, both on two processors" \
      "$(m --before "$RESTORE" -- taskset -c 0,1 "$BIN/nachspur" "$DATA/$POLL" \
           --vs -- taskset -c 0,1 "${GREPPOLL[@]}")"
fi

# A point's buffer after a poll: small, so that the start-up counts. Rows of milliseconds:
# 21 pairs and their spread.
SMALL=small-2000000.buf
[ -s "$SMALL" ] || "$GEN" buffer "$SMALL" 2000000 14500
: >empty.buf
mkdir -p noconfig
# The refusal's hint on standard error is not part of the table.
REFUSE=(--env XP=$DATA/noconfig --env NACHSPUR_HOME=$DATA/noconfig -- "$BIN/nachspur" "$DATA/empty.buf")
spread "2 MB buffer, 14000 cached persons vs grep -c" \
    "$("$MEASURE" 21 --before "$RESTORE" -- "$BIN/nachspur" "$DATA/$SMALL" \
         --vs -- grep -c -E '^(ABS|MAILER):' "$DATA/$SMALL")"
# The same size of the poll kind: few records rewritten, so that the reading sets the pace.
SMALLPOLL=poll-2000000.buf
[ -s "$SMALLPOLL" ] || "$GEN" poll-buffer "$SMALLPOLL" 2000000 14400
spread "2 MB buffer of a poll, 14400 senders, 14000 cached vs grep -c" \
    "$("$MEASURE" 21 --before "$RESTORE" -- "$BIN/nachspur" "$DATA/$SMALLPOLL" \
         --vs -- grep -c -E '^(ABS|MAILER):' "$DATA/$SMALLPOLL")"
spread "empty buffer, 14000 cached persons vs refusal (no CFG)" \
    "$("$MEASURE" 21 --before "$RESTORE" -- "$BIN/nachspur" "$DATA/empty.buf" --vs "${REFUSE[@]}" \
         2>/dev/null)"
if [ -n "$BASE" ]; then
  spread "refusal (no CFG) vs the baseline's" \
      "$("$MEASURE" 21 "${REFUSE[@]}" --vs "${REFUSE[@]:0:4}" -- "$BASE/nachspur" "$DATA/empty.buf" \
           2>/dev/null)"
fi

# Every sender of a known database with a new code: each message rewrites its record, so the
# row is one of record writes and what keeps them whole.
RECODED=recoded-14000.buf
[ -s "$RECODED" ] || "$GEN" recoded-buffer "$RECODED" 14000
if [ ! -s recode/NACHSPUR.DAT.orig ]; then
  rm -rf recode && mkdir -p recode/AUTOEXEC
  "$GEN" config recode/NACHSPUR.CFG ram
  "$GEN" distinct-database recode/NACHSPUR.DAT.orig 14000
fi
RECODE=(--before "cp $DATA/recode/NACHSPUR.DAT.orig $DATA/recode/NACHSPUR.DAT"
        --env "XP=$DATA/recode" --env "NACHSPUR_HOME=$DATA/recode")
spread "14000 senders each with a new code (RAM) vs grep -c" \
    "$("$MEASURE" 21 "${RECODE[@]}" -- "$BIN/nachspur" "$DATA/$RECODED" \
         --vs -- grep -c -E '^(ABS|MAILER):' "$DATA/$RECODED")"
if [ -n "$BASE" ]; then
  spread "  the same vs the baseline's" \
      "$("$MEASURE" 21 "${RECODE[@]}" -- "$BIN/nachspur" "$DATA/$RECODED" \
           --vs "${RECODE[@]}" -- "$BASE/nachspur" "$DATA/$RECODED")"
fi

# Large databases in file mode: persons whose addresses and codes all differ; the 2 MB
# buffer's senders are all among the first 100000, so every size knows them. The index is
# built when the first sender is looked up, so start-up is measured with a buffer of one
# message (a known sender): an empty buffer would leave the index out. The per-sender
# difference is a few milliseconds between runs of up to a tenth of a second: 41 pairs.
DISTINCT=distinct-2000000.buf ONE=one-message.buf
[ -s "$DISTINCT" ] || "$GEN" distinct-buffer "$DISTINCT" 2000000 100000
[ -s "$ONE" ] || "$GEN" distinct-buffer "$ONE" 1 100000
for n in 0 100000 1000000; do
  if [ ! -s "file$n/NACHSPUR.DAT.orig" ]; then
    rm -rf "file$n" && mkdir -p "file$n/AUTOEXEC"
    "$GEN" config "file$n/NACHSPUR.CFG" none
    "$GEN" distinct-database "file$n/NACHSPUR.DAT.orig" "$n"
  fi
  cp "file$n/NACHSPUR.DAT.orig" "file$n/NACHSPUR.DAT"
done
# The options of one run in the point directory DIR: its database restored, the directories
# set.
pointrun() {  # pointrun DIR: sets FE
  local d=$DATA/$1
  FE=(--before "cp $d/NACHSPUR.DAT.orig $d/NACHSPUR.DAT" --env "XP=$d" --env "NACHSPUR_HOME=$d")
}
pointrun file0; F0=("${FE[@]}")
pointrun file100000; F1=("${FE[@]}")
pointrun file1000000; F2=("${FE[@]}")
big=$(m "${F2[@]}" -- "$BIN/nachspur" "$DATA/$ONE" --vs "${F0[@]}" -- "$BIN/nachspur" "$DATA/$ONE")
row "one message, 1000000 persons (file), bytes per person" \
    "$(awk -v a="$(field "$big" 2)" -v b="$(field "$big" 4)" 'BEGIN { printf "%.1f", (a - b) * 1024 / 1000000 }')" "" ""
row "  its peak memory, and over an empty database (KB)" "$(field "$big" 2)" "$(field "$big" 4)" ""
if [ -n "$BASE" ]; then
  paired "one message, 1000000 persons (file) vs the baseline's" \
      "$(m "${F2[@]}" -- "$BIN/nachspur" "$DATA/$ONE" --vs "${F2[@]}" -- "$BASE/nachspur" "$DATA/$ONE")"
fi
at100k=$("$MEASURE" 41 "${F1[@]}" -- "$BIN/nachspur" "$DATA/$DISTINCT" --vs "${F1[@]}" -- "$BIN/nachspur" "$DATA/$ONE")
at1m=$("$MEASURE" 41 "${F2[@]}" -- "$BIN/nachspur" "$DATA/$DISTINCT" --vs "${F2[@]}" -- "$BIN/nachspur" "$DATA/$ONE")
row "2 MB less one message (file), 1000000 vs 100000 persons" \
    "$(field "$at1m" 8)" "$(field "$at100k" 8)" \
    "$(awk -v a="$(field "$at1m" 8)" -v b="$(field "$at100k" 8)" 'BEGIN { printf "%.2f", a / b }')"

paired "adversarial vs normal buffer, $((ADV_BYTES / 1000000)) MB each" \
    "$(m --before "$RESTORE" -- "$BIN/nachspur" "$DATA/$ADVERSARIAL" \
         --vs --before "$RESTORE" -- "$BIN/nachspur" "$DATA/$NORMAL")"

# A point's buffer of native mail, where most XP users write the point software's own header
# text and some write with programs nothing recognises, in lines too long to be kept: the
# configuration's 50 MUSTER lines (the two that match last) against none, the same build.
POINTBUF=point-$ADV_BYTES.buf
[ -s "$POINTBUF" ] || "$GEN" point-buffer "$POINTBUF" "$ADV_BYTES" 14500
for k in 0 50; do
  if [ ! -s "muster$k/NACHSPUR.DAT.orig" ]; then
    rm -rf "muster$k" && mkdir -p "muster$k/AUTOEXEC"
    "$GEN" point-database "muster$k/NACHSPUR.DAT.orig" 14000
  fi
  "$GEN" muster-config "muster$k/NACHSPUR.CFG" "$k"
done
pointrun muster0; M0=("${FE[@]}")
pointrun muster50; M50=("${FE[@]}")
paired "point buffer $((ADV_BYTES / 1000000)) MB, 50 MUSTER lines vs none" \
    "$("$MEASURE" 21 "${M50[@]}" -- "$BIN/nachspur" "$DATA/$POINTBUF" --vs "${M0[@]}" -- "$BIN/nachspur" "$DATA/$POINTBUF")"

# The second-level store is simulated as a separate 64 MB block beside 16 MB of free memory,
# so that the capacity test chooses it.
# Each run sets its directories through the environment of the measuring process, which adds
# nothing to the command; the two are timed one after the other.
for mode in stat xms; do
  if [ $mode = xms ]; then export NACHSPUR_XMS_KB=65535 NACHSPUR_FREE_MEMORY=16000000; fi
  small=$(XP=$DATA/${mode}3625 NACHSPUR_HOME=$DATA/${mode}3625 m -- "$BIN/nachspur" STAT)
  large=$(XP=$DATA/${mode}14500 NACHSPUR_HOME=$DATA/${mode}14500 m -- "$BIN/nachspur" STAT)
  unset NACHSPUR_XMS_KB NACHSPUR_FREE_MEMORY
  label=RAM; [ $mode = xms ] && label=XMS
  row "STAT 14500 vs 3625 persons ($label), growth" "$(seconds "$large")" "$(seconds "$small")" \
      "$(awk -v a="$(seconds "$large")" -v b="$(seconds "$small")" 'BEGIN { printf "%.2f", a / b }')"
done

for n in 8192 32768 100000; do
  point "sort$n" "$n" none
  cp "sort$n/NACHSPUR.DAT" "sort$n/orig.dat"
  "$GEN" sortlines "sort$n.lines" "$n"
  t=$(NACHSPUR_HOME=$DATA/sort$n m --before "cp $DATA/sort$n/orig.dat $DATA/sort$n/NACHSPUR.DAT" \
      -- "$BIN/nachspdb" SORT NAME \
      --vs -- sort -s -t '|' -k1,1 -o "$DATA/sort$n.sorted" "$DATA/sort$n.lines")
  paired "SORT NAME $n records vs sort -s" "$t"
  row "  SORT NAME $n peak memory (KB)" "$(kb "$t")" "" ""
done

rm -rf update && mkdir update
"$GEN" database20 update/orig.dat 100000
UPDATE=(sh -c "cd $DATA/update && exec $BIN/update")
paired "update 100000 records (v2.0) vs cp" \
    "$(m --before "cp $DATA/update/orig.dat $DATA/update/NACHSPUR.DAT" -- "${UPDATE[@]}" \
         --vs --before "rm -f $DATA/update/copy.dat" -- \
         cp "$DATA/update/orig.dat" "$DATA/update/copy.dat")"
# The updater flushes its result to the disk before it replaces the database; so does this.
paired "update 100000 records (v2.0) vs cp + sync of the copy" \
    "$(m --before "cp $DATA/update/orig.dat $DATA/update/NACHSPUR.DAT" -- "${UPDATE[@]}" \
         --vs --before "rm -f $DATA/update/copy.dat" -- \
         sh -c "cp $DATA/update/orig.dat $DATA/update/copy.dat && sync $DATA/update/copy.dat")"

if [ -x "$BUILD/bench/nachspur_bench" ]; then
  echo
  echo "Micro-benchmarks:"
  "$BUILD/bench/nachspur_bench" --benchmark_min_time=0.2 --benchmark_repetitions=3 \
      --benchmark_report_aggregates_only=true 2>/dev/null | grep -E '_median|^Benchmark|^-'
fi

#!/bin/sh
# AVRLOADER beside avrdude on the same emulated board (the real optiboot on
# a simavr ATmega328P, tests/avr/avr_board.c): the same random image written
# and verified by `oxel-cli -s` (AVRLOADER dld then vfy) and by
# `avrdude -c arduino -p m328p -b 115200 -U flash:w:...` (which verifies by
# default); then written alone (dld; avrdude -V). A fresh board each run, its
# flash compared with the image afterwards. Best wall time of RUNS runs.
# Exits non-zero when any run failed.
# Usage: bench/avr_download.sh [oxel-cli] [avr_board] [KiB] [RUNS]
set -eu
CLI=$(realpath "${1:-build/oxel-cli}")
BOARD=$(realpath "${2:-build/tests/avr_board}")
KIB=${3:-16}
RUNS=${4:-3}
LOADER=/usr/share/arduino/hardware/arduino/avr/bootloaders/optiboot/optiboot_atmega328.hex
WORK=$(mktemp -d /tmp/oxel_avr_bench_XXXXXX)
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/home"

python3 - "$WORK" "$KIB" <<'PYTHON'
import os, sys
work, kib = sys.argv[1], int(sys.argv[2])
data = os.urandom(kib * 1024)
open(os.path.join(work, "image.bin"), "wb").write(data)
lines = []
for a in range(0, len(data), 16):
    raw = bytes([16, a >> 8, a & 255, 0]) + data[a:a + 16]
    lines.append(":" + raw.hex().upper() + "%02X" % (-sum(raw) & 255))
open(os.path.join(work, "image.hex"), "w").write("\r\n".join(lines + [":00000001FF"]) + "\r\n")
PYTHON

BOARD_PID=
start_board() {
    : > "$WORK/board.out"
    "$BOARD" "$LOADER" "$WORK/flash.bin" > "$WORK/board.out" 2>/dev/null &
    BOARD_PID=$!
    for _ in $(seq 100); do
        PTY=$(sed -n 's/^PTY //p' "$WORK/board.out")
        [ -n "$PTY" ] && return 0
        sleep 0.1
    done
    echo "avr_board did not start" >&2
    return 1
}

# Stops the board; 0 when its flash holds the image.
stop_board() {
    kill -TERM "$BOARD_PID"
    wait "$BOARD_PID" || true
    cmp -s -n $((KIB * 1024)) "$WORK/flash.bin" "$WORK/image.bin"
}

now() { date +%s.%N; }

FAILED=0
# run NAME COMMAND...: one timed run on a fresh board; prints the seconds.
run() {
    name=$1; shift
    start_board
    t0=$(now)
    if ! "$@" > "$WORK/$name.log" 2>&1; then
        echo "$name: command failed (see below)" >&2; tail -5 "$WORK/$name.log" >&2; FAILED=1
    fi
    t1=$(now)
    if ! stop_board; then echo "$name: flash differs from the image" >&2; FAILED=1; fi
    awk "BEGIN { print $t1 - $t0 }"
}

printf 'AVRLOADER dld %s\nAVRLOADER vfy %s\n' "$WORK/image.hex" "$WORK/image.hex" > "$WORK/both.scr"
printf 'AVRLOADER dld %s\n' "$WORK/image.hex" > "$WORK/dld.scr"
oxel() { OXEL_HOME="$WORK/home" "$CLI" "$PTY" -s "$1" < /dev/null; }
avrdude_run() { avrdude -c arduino -p m328p -P "$PTY" -b 115200 "$@" -U "flash:w:$WORK/image.hex:i"; }

best() { sort -n | head -1; }
: > "$WORK/t_oxel"; : > "$WORK/t_avrdude"; : > "$WORK/t_oxel_w"; : > "$WORK/t_avrdude_w"
for _ in $(seq "$RUNS"); do
    run oxel oxel "$WORK/both.scr" >> "$WORK/t_oxel"
    run avrdude avrdude_run >> "$WORK/t_avrdude"
    run oxel_w oxel "$WORK/dld.scr" >> "$WORK/t_oxel_w"
    run avrdude_w avrdude_run -V >> "$WORK/t_avrdude_w"
done
printf '%d KiB image, 115200 baud, best of %d runs (wall time of the whole program):\n' "$KIB" "$RUNS"
printf '  write + verify: AVRLOADER dld+vfy %6.2f s   avrdude %6.2f s\n' "$(best < "$WORK/t_oxel")" "$(best < "$WORK/t_avrdude")"
printf '  write only:     AVRLOADER dld     %6.2f s   avrdude -V %3.2f s\n' "$(best < "$WORK/t_oxel_w")" "$(best < "$WORK/t_avrdude_w")"
[ "$FAILED" -eq 0 ] || { echo "some runs FAILED" >&2; exit 1; }

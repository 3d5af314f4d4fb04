#!/bin/sh
# XMODEM-1K send throughput beside lrzsz.
#  1. oxel-cli sends a file with XMODEM send1k from COM3 (a pseudo-terminal)
#     to `rx` on the far side;
#  2. `sx -k` sends the same file to `rx` over the same kind of pair;
#  3. oxel-cli again, with the far side paced to 115200 baud (10 bits a byte),
#     against that line's rate;
#  4. both senders again through a relay that holds every block 2 ms in each
#     direction (a fast USB adapter's round trip), in turns, printing the
#     median time of each and their ratio (above 1.0: Oxel is the slower).
#     XMODEM waits for each packet's answer, so this row shows any delay
#     between the answer arriving and the next packet leaving.
# rx always sits behind pipes relayed to the pair's master, as in the tests.
# Usage: bench/xmodem_throughput.sh [oxel-cli path] [KiB for the pty runs] [KiB at 115200]
#        [KiB through the relay] [turns through the relay]
set -eu
CLI=${1:-build/oxel-cli}
KIB=${2:-4096}
SLOW_KIB=${3:-256}
RELAY_KIB=${4:-1024}
RELAY_TURNS=${5:-3}
export CLI KIB SLOW_KIB RELAY_KIB RELAY_TURNS
exec python3 - <<'PYTHON'
import collections, os, pty, select, subprocess, tempfile, time, tty

cli = os.path.abspath(os.environ["CLI"])
work = tempfile.mkdtemp(prefix="oxel_xmodem_bench_")

def make_file(kib):
    path = os.path.join(work, "payload_%d.bin" % kib)
    with open(path, "wb") as f:
        f.write(os.urandom(kib * 1024))
    return path

def delayed_relay(master, rx, delay):
    """Copies between the pair's master and rx's pipes until rx exits, each
    block delivered delay seconds after it was read."""
    to_rx, to_master = collections.deque(), collections.deque()
    def due(queue, now, write):
        while queue and queue[0][0] <= now:
            try:
                write(queue.popleft()[1])
            except (BrokenPipeError, OSError):
                pass
    def to_rx_write(data):
        rx.stdin.write(data); rx.stdin.flush()
    while rx.poll() is None:
        now = time.monotonic()
        due(to_rx, now, to_rx_write)
        due(to_master, now, lambda d: os.write(master, d))
        heads = [q[0][0] for q in (to_rx, to_master) if q]
        timeout = max(0.0, min(heads) - now) if heads else 0.05
        r, _, _ = select.select([master, rx.stdout], [], [], timeout)
        if master in r:
            try:
                to_rx.append((time.monotonic() + delay, os.read(master, 65536)))
            except OSError:
                pass
        if rx.stdout in r:
            data = os.read(rx.stdout.fileno(), 65536)
            if data:
                to_master.append((time.monotonic() + delay, data))
    end = time.monotonic()
    rest = rx.stdout.read()   # rx's last answer (to EOT) still goes out
    for _, data in to_master:
        os.write(master, data)
    if rest:
        os.write(master, rest)
    return end

def relay(master, rx, rate=None, delay=0.0):
    """Copies between the pair's master and rx's pipes until rx exits.
    rate: bytes a second allowed towards rx (None: unpaced); delay: seconds
    each block is held in either direction."""
    if delay:
        return delayed_relay(master, rx, delay)
    start = time.monotonic()
    sent = 0
    pending = b""
    while rx.poll() is None:
        r, _, _ = select.select([master, rx.stdout], [], [], 0.005)
        if master in r:
            try:
                pending += os.read(master, 65536)
            except OSError:
                pass
        if pending:
            n = len(pending)
            if rate:
                allowed = int((time.monotonic() - start) * rate) - sent
                n = max(0, min(n, allowed))
            if n:
                try:
                    rx.stdin.write(pending[:n]); rx.stdin.flush()
                except BrokenPipeError:
                    pass
                sent += n
                pending = pending[n:]
        if rx.stdout in r:
            data = os.read(rx.stdout.fileno(), 65536)
            if data:
                os.write(master, data)
    end = time.monotonic()
    rest = rx.stdout.read()   # rx's last answer (to EOT) still goes out
    if rest:
        os.write(master, rest)
    return end

def start_rx(dest):
    return subprocess.Popen(["rx", "-q", "-c", dest], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, cwd=work)

def oxel_run(payload, rate=None, delay=0.0):
    master, slave = pty.openpty()
    tty.setraw(slave)
    home = os.path.join(work, "home")
    os.makedirs(os.path.join(home, "scripts"), exist_ok=True)
    with open(os.path.join(home, "board.ct"), "w") as f:
        f.write("########\nBACKEND 1\nCOMPORT 3\nBAUDRATE 115200\nDELAY_BETWEEN_CHARS 0\nSTARTUP_SCRIPT \"b.scr\"\n")
    with open(os.path.join(home, "scripts", "b.scr"), "w") as f:
        f.write("SEND -n ready\nXMODEM -n send1k %s\nECHO RESULT=$XSTATE\nEXIT OXEL\n" % payload)
    name = os.ttyname(slave)
    env = dict(os.environ, OXEL_HOME=home)
    p = subprocess.Popen([cli, "-D", "COMDEV_3=" + name, os.path.join(home, "board.ct")], env=env,
                         stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    got = b""
    while b"ready" not in got:
        got += os.read(master, 4096)
    os.close(slave)
    dest = "oxel_out.bin"
    t0 = time.monotonic()
    rx = start_rx(dest)
    t1 = relay(master, rx, rate, delay)
    out = p.communicate(timeout=120)[0]
    os.close(master)
    ok = b"RESULT=IDLE" in out and open(os.path.join(work, dest), "rb").read()[:os.path.getsize(payload)] == open(payload, "rb").read()
    return t1 - t0, ok

def sx_run(payload, delay=0.0):
    master, slave = pty.openpty()
    tty.setraw(slave)
    dest = "sx_out.bin"
    t0 = time.monotonic()
    rx = start_rx(dest)
    sx = subprocess.Popen(["sx", "-q", "-k", payload], stdin=slave, stdout=slave, stderr=subprocess.DEVNULL)
    t1 = relay(master, rx, delay=delay)
    try:
        sx.wait(timeout=20)
    except subprocess.TimeoutExpired:
        sx.kill()
    os.close(master); os.close(slave)
    ok = open(os.path.join(work, dest), "rb").read()[:os.path.getsize(payload)] == open(payload, "rb").read()
    return t1 - t0, ok

kib = int(os.environ["KIB"]); slow_kib = int(os.environ["SLOW_KIB"])
big = make_file(kib)
small = make_file(slow_kib)
t_oxel, ok1 = oxel_run(big)
t_sx, ok2 = sx_run(big)
line = 115200 / 10.0
t_slow, ok3 = oxel_run(small, rate=line)
size = kib * 1024
print("pty pair, %d KiB:" % kib)
print("  oxel send1k -> rx : %8.0f KiB/s (%.2f s)%s" % (size / 1024 / t_oxel, t_oxel, "" if ok1 else "  FAILED"))
print("  sx -k       -> rx : %8.0f KiB/s (%.2f s)%s" % (size / 1024 / t_sx, t_sx, "" if ok2 else "  FAILED"))
print("  oxel / lrzsz      : %8.1f %%" % (100.0 * t_sx / t_oxel))
rate = slow_kib * 1024 / t_slow
print("115200 baud (%.0f bytes/s), %d KiB:" % (line, slow_kib))
print("  oxel send1k -> rx : %8.0f bytes/s (%.2f s)%s" % (rate, t_slow, "" if ok3 else "  FAILED"))
print("  of line rate      : %8.1f %%" % (100.0 * rate / line))

relay_kib = int(os.environ["RELAY_KIB"]); turns = int(os.environ["RELAY_TURNS"])
relayed = make_file(relay_kib)
t_ox, t_lz, all_ok = [], [], True
load = os.getloadavg()[0]
for _ in range(turns):
    t, ok = oxel_run(relayed, delay=0.002); t_ox.append(t); all_ok = all_ok and ok
    t, ok = sx_run(relayed, delay=0.002); t_lz.append(t); all_ok = all_ok and ok
load = max(load, os.getloadavg()[0])
med = lambda v: sorted(v)[len(v) // 2]
print("relay, 2 ms each way, %d KiB, median of %d turns (load average %.1f):" % (relay_kib, turns, load))
print("  oxel send1k -> rx : %8.2f s  %s" % (med(t_ox), " ".join("%.2f" % t for t in t_ox)))
print("  sx -k       -> rx : %8.2f s  %s" % (med(t_lz), " ".join("%.2f" % t for t in t_lz)))
print("  oxel / sx time    : %8.2fx%s" % (med(t_ox) / med(t_lz), "" if all_ok else "  FAILED"))
PYTHON

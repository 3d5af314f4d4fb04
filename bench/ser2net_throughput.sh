#!/bin/sh
# A board behind ser2net against the same board on a local pseudo-terminal,
# in one run:
#  1. console throughput: the same flood of 80-column target output pushed
#     into the board's pty, timed until oxel-cli has shown every byte, with
#     oxel-cli on the pty itself (COM3) and on rfc2217:// through ser2net;
#  2. XMODEM-1K send: the same file to `rx` on the board's side, both ways.
# Each result is printed with the ratio network / local.
# Usage: bench/ser2net_throughput.sh [oxel-cli path] [MB of console flood] [KiB for XMODEM]
set -eu
CLI=${1:-build/oxel-cli}
MB=${2:-20}
KIB=${3:-1024}
export CLI MB KIB
exec python3 - <<'PYTHON'
import os, pty, select, shutil, signal, socket, subprocess, tempfile, threading, time, tty

cli = os.path.abspath(os.environ["CLI"])
mb, kib = int(os.environ["MB"]), int(os.environ["KIB"])
work = tempfile.mkdtemp(prefix="oxel_s2n_bench_")
marker = b"@@END-OF-BENCH@@"

def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port

def listening(port):
    want = "0100007F:%04X" % port
    with open("/proc/net/tcp") as f:
        return any(l.split()[1] == want and l.split()[3] == "0A" for l in f.readlines()[1:])

class Ser2net:
    def __init__(self, device):
        self.port = free_port()
        conf = os.path.join(work, "s2n.yaml")
        with open(conf, "w") as f:
            f.write("connection: &board\n  accepter: telnet(rfc2217),tcp,127.0.0.1,%d\n"
                    "  connector: serialdev,%s,115200n81,local\n  options:\n    kickolduser: true\n" % (self.port, device))
        self.proc = subprocess.Popen(["ser2net", "-n", "-d", "-c", conf], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        end = time.monotonic() + 15
        while not listening(self.port):
            if time.monotonic() > end:
                raise SystemExit("ser2net did not start")
            time.sleep(0.05)
        self.url = "rfc2217://127.0.0.1:%d" % self.port
    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)

def make_flood(path, size):
    lines = []
    for n in range(1000):
        s = "[%6d.%03d] kernel: usb 1-1.%d: new high-speed device number %3d using ehci" % (n, n, n % 8, n % 128)
        lines.append(s[:78].ljust(78) + "\r\n")
    block = "".join(lines).encode()
    with open(path, "wb") as f:
        left = size
        while left > 0:
            f.write(block[:left])
            left -= min(left, len(block))
        f.write(b"\r\n" + marker + b"\r\n")

def home_with(cfg, script=None):
    home = tempfile.mkdtemp(dir=work)
    os.makedirs(os.path.join(home, "scripts"))
    with open(os.path.join(home, "board.ct"), "w") as f:
        f.write("########\nBACKEND 1\nBAUDRATE 115200\nDELAY_BETWEEN_CHARS 0\n" + cfg)
    if script:
        with open(os.path.join(home, "scripts", "b.scr"), "w") as f:
            f.write(script)
    return home

def board():
    master, slave = pty.openpty()
    tty.setraw(slave)
    return master, slave, os.ttyname(slave)

def port_cfg(net, device):
    return ('COMPORT_URL "%s"\n' % net.url) if net else "COMPORT 3\n"

def start_cli(home, device, net):
    args = [cli] + ([] if net else ["-D", "COMDEV_3=" + device]) + [os.path.join(home, "board.ct")]
    return subprocess.Popen(args, env=dict(os.environ, OXEL_HOME=home), stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)

def wait_ready(master):
    got = b""
    while b"ready" not in got:
        r, _, _ = select.select([master], [], [], 30)
        if not r:
            raise SystemExit("oxel-cli did not connect")
        got += os.read(master, 4096)

def console_run(flood, use_net):
    master, slave, device = board()
    net = Ser2net(device) if use_net else None
    home = home_with(port_cfg(net, device) + 'STARTUP_SCRIPT "b.scr"\n', "SEND -n ready\n")
    p = start_cli(home, device, net)
    wait_ready(master)
    seen, tail, done = 0, b"", threading.Event()
    def reader():
        nonlocal seen, tail
        while True:
            chunk = p.stdout.read1(1 << 16)
            if not chunk:
                break
            seen += len(chunk)
            tail = (tail + chunk)[-64:]
            if marker in tail:
                done.set()
                break
    threading.Thread(target=reader, daemon=True).start()
    def writer():
        with open(flood, "rb") as f:
            while True:
                buf = f.read(1 << 16)
                if not buf:
                    break
                view = memoryview(buf)
                while view:
                    view = view[os.write(master, view):]
    start = time.monotonic()
    threading.Thread(target=writer, daemon=True).start()
    ok = done.wait(timeout=max(120, mb * 6))
    elapsed = time.monotonic() - start
    p.terminate()
    p.wait(timeout=10)
    if net:
        net.stop()
    os.close(master); os.close(slave)
    return (os.path.getsize(flood) / elapsed / 1e6) if ok else None

def relay(master, rx):
    while rx.poll() is None:
        r, _, _ = select.select([master, rx.stdout], [], [], 0.005)
        if master in r:
            try:
                data = os.read(master, 65536)
                rx.stdin.write(data); rx.stdin.flush()
            except (OSError, BrokenPipeError):
                pass
        if rx.stdout in r:
            data = os.read(rx.stdout.fileno(), 65536)
            if data:
                os.write(master, data)
    end = time.monotonic()
    rest = rx.stdout.read()
    if rest:
        os.write(master, rest)
    return end

def xmodem_run(payload, use_net):
    master, slave, device = board()
    net = Ser2net(device) if use_net else None
    home = home_with(port_cfg(net, device) + 'STARTUP_SCRIPT "b.scr"\n',
                     "SEND -n ready\nXMODEM -n send1k %s\nECHO RESULT=$XSTATE\nEXIT OXEL\n" % payload)
    p = start_cli(home, device, net)
    wait_ready(master)
    dest = os.path.join(work, "got.bin")
    if os.path.exists(dest):
        os.remove(dest)
    t0 = time.monotonic()
    # rx takes a plain name only, in its working folder.
    rx = subprocess.Popen(["rx", "-q", "-c", "got.bin"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, cwd=work)
    t1 = relay(master, rx)
    out = p.communicate(timeout=120)[0]
    if net:
        net.stop()
    os.close(master); os.close(slave)
    ok = b"RESULT=IDLE" in out and open(dest, "rb").read()[:os.path.getsize(payload)] == open(payload, "rb").read()
    return (os.path.getsize(payload) / 1024 / (t1 - t0)) if ok else None

def show(what, unit, local, remote):
    fmt = lambda v: ("%8.1f %s" % (v, unit)) if v else "   failed"
    print("%s\n  local pty      : %s\n  through ser2net: %s" % (what, fmt(local), fmt(remote)))
    if local and remote:
        print("  ratio ser2net / local: %.2f" % (remote / local))

try:
    flood = os.path.join(work, "flood.txt")
    make_flood(flood, mb * 1000 * 1000)
    payload = os.path.join(work, "payload.bin")
    with open(payload, "wb") as f:
        f.write(os.urandom(kib * 1024))
    show("console, %d MB of 80-column output:" % mb, "MB/s", console_run(flood, False), console_run(flood, True))
    show("XMODEM-1K send to rx, %d KiB:" % kib, "KiB/s", xmodem_run(payload, False), xmodem_run(payload, True))
finally:
    shutil.rmtree(work, ignore_errors=True)
PYTHON

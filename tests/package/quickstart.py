#!/usr/bin/env python3
"""The quick-start form of an unpacked oxel-cli against a pseudo-terminal
that plays the board: it connects, typing reaches the board, the board's
text reaches standard output, SIGTERM ends it with status 0.

quickstart.py OXEL_CLI ENV_HOME"""
import os
import select
import signal
import subprocess
import sys
import time

DEADLINE = 30  # seconds for each thing a user would wait to see


def wait_for(fds, needle, got):
    """Reads fds into got (name -> bytes) until needle is in got[first], or
    that stream ends, or the time is up."""
    end = time.monotonic() + DEADLINE
    name = next(iter(fds))
    open_fds = dict(fds)
    while needle not in got[name] and name in open_fds and time.monotonic() < end:
        ready, _, _ = select.select(list(open_fds.values()), [], [], 0.2)
        for key, fd in list(open_fds.items()):
            if fd in ready:
                try:
                    data = os.read(fd, 4096)
                except OSError:   # the board's side after the program let go
                    data = b""
                if not data:
                    del open_fds[key]
                got[key] += data
    return needle in got[name]


def main():
    cli, home = sys.argv[1], sys.argv[2]
    master, slave = os.openpty()
    device = os.ttyname(slave)
    os.close(slave)
    env = {k: v for k, v in os.environ.items() if k not in ("OXEL_HOME", "XDG_DATA_HOME")}
    env.update(HOME=home, OXEL_READY="1")
    proc = subprocess.Popen([cli, device, "-b", "115200"], env=env, stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    got = {"out": b"", "err": b"", "board": b""}
    out, err = proc.stdout.fileno(), proc.stderr.fileno()
    failed = []

    def expect(what, fds, needle):
        if not wait_for(fds, needle, got):
            failed.append(what)
        return not failed

    def steps():
        if not expect("connected", {"out": out, "err": err},
                      f"Connected to {device} at 115200 8N1".encode()):
            return
        if not expect("ready", {"err": err, "out": out}, b"oxel-cli: ready"):
            return
        try:
            proc.stdin.write(b"typed-by-user\r")
            proc.stdin.flush()
        except BrokenPipeError:
            failed.append("oxel-cli ended before the typing")
            return
        if not expect("typing reaches the board", {"board": master, "out": out, "err": err},
                      b"typed-by-user\r"):
            return
        os.write(master, b"board-says-hello\r\n")
        expect("board text on stdout", {"out": out, "err": err}, b"board-says-hello")

    steps()
    proc.send_signal(signal.SIGTERM)
    try:
        status = proc.wait(DEADLINE)
    except subprocess.TimeoutExpired:
        proc.kill()
        status = proc.wait()
    if status != 0:
        failed.append(f"exit status {status}")
    os.close(master)
    if failed:
        print("quickstart: failed:", ", ".join(failed))
        print("stdout:", got["out"][-2000:])
        print("stderr:", got["err"][-2000:] + proc.stderr.read())
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

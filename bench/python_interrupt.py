#!/usr/bin/python3
"""How soon Ctrl-C stops the Python package's long calls: the time from a
SIGINT to the KeyboardInterrupt out of lookout.viewshed on an 8001 x 8001
grid (every cell within reach) and out of lookout.cumulative of 1000
observers.

Each call runs in a child process of its own, which makes its grid, warms
the engine and says on its standard output when it calls; this process
sends it SIGINT at a share of the call's full time and the child says when
the KeyboardInterrupt came (both on the system's monotonic clock).  Prints
one tab-separated line a run: the call, the seconds of a full call, the
seconds into it that SIGINT came, and the seconds from SIGINT to the
KeyboardInterrupt; then the largest of those for each call.

Run with Debian's /usr/bin/python3 and PYTHONPATH=build/python.
"""

import argparse
import os
import signal
import subprocess
import sys
import time

import numpy as np

import lookout

SHARES = (0.05, 0.15, 0.25, 0.35, 0.45, 0.55, 0.65, 0.75, 0.85, 0.95)


def terrain(n, seed):
    """Hills of several sizes: noise of a few octaves, each a block
    pattern four times finer and lower than the one before."""
    rng = np.random.default_rng(seed)
    z = np.full((n, n), 500.0, dtype=np.float32)
    size = 8
    while size < n:
        step = -(-n // size)
        octave = (rng.normal(size=(size, size)) * (600.0 / size ** 0.9)).astype(np.float32)
        z += np.repeat(np.repeat(octave, step, 0), step, 1)[:n, :n]
        size *= 4
    return z


def viewshed_call():
    dem = terrain(8001, seed=1)
    lookout.viewshed(dem[:201, :201], (100, 100), max_dist=100)
    return lambda: lookout.viewshed(dem, (4000, 4000), max_dist=6000)


def cumulative_call():
    dem = terrain(4001, seed=2)
    rng = np.random.default_rng(3)
    points = [{"x": float(x), "y": float(y)} for x, y in rng.uniform(0.5, 4000.5, (1000, 2))]
    lookout.cumulative(dem, points[:4], max_dist=100)
    return lambda: lookout.cumulative(dem, points, max_dist=500)


CALLS = {"viewshed": viewshed_call, "cumulative": cumulative_call}


def child(name):
    call = CALLS[name]()
    print("calling %.6f" % time.monotonic(), flush=True)
    try:
        call()
        print("finished %.6f" % time.monotonic(), flush=True)
    except KeyboardInterrupt:
        print("interrupted %.6f" % time.monotonic(), flush=True)


def run(name, delay):
    """One call in a child: SIGINT delay seconds into it (none when delay
    is None).  Returns (what ended it, seconds from the call or from
    SIGINT to its end)."""
    proc = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--child", name],
                            stdout=subprocess.PIPE, text=True)
    called = float(proc.stdout.readline().split()[1])
    sent = None
    if delay is not None:
        time.sleep(max(0.0, called + delay - time.monotonic()))
        sent = time.monotonic()
        proc.send_signal(signal.SIGINT)
    how, when = proc.stdout.readline().split()
    proc.wait()
    return how, float(when) - (called if sent is None else sent)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--child", choices=sorted(CALLS), help=argparse.SUPPRESS)
    parser.add_argument("--calls", default="viewshed,cumulative")
    args = parser.parse_args()
    if args.child:
        child(args.child)
        return 0
    worst = {}
    for name in args.calls.split(","):
        how, full = run(name, None)
        assert how == "finished", how
        for share in SHARES:
            how, seconds = run(name, share * full)
            if how != "interrupted":
                print("%s\t%.3f\t%.3f\tfinished before SIGINT" % (name, full, share * full))
                continue
            worst[name] = max(worst.get(name, 0.0), seconds)
            print("%s\t%.3f\t%.3f\t%.3f" % (name, full, share * full, seconds), flush=True)
    for name, seconds in worst.items():
        print("%s: at most %.3f s from SIGINT to KeyboardInterrupt" % (name, seconds))
    return 0


if __name__ == "__main__":
    sys.exit(main())

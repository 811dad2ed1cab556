"""Progress and cancel: the progress callable, called on the calling
thread as viewshed and cumulative go on, and what stops them, an exception
of the callable or Ctrl-C, coming out of the call with nothing left
behind."""

import os
import signal
import threading

import pytest

import lookout
from conftest import same_bits, terrain

DEM = terrain(301, 311, seed=11)


def view(progress):
    return lookout.viewshed(DEM, (150, 160), max_dist=150, progress=progress)


def many(progress):
    points = [{"x": 10.5 + 13 * i, "y": 20.5 + 11 * i} for i in range(24)]
    return lookout.cumulative(DEM, points, max_dist=80, progress=progress)


@pytest.mark.parametrize("run", [view, many])
def test_progress_rises_to_one_on_the_calling_thread(run):
    seen = []
    run(lambda fraction: seen.append((fraction, threading.get_ident())))
    fractions = [f for f, _ in seen]
    assert fractions[0] >= 0.0 and fractions == sorted(fractions) and fractions[-1] == 1.0
    assert {thread for _, thread in seen} == {threading.get_ident()}


def interrupt():
    raise KeyboardInterrupt


def ctrl_c():
    os.kill(os.getpid(), signal.SIGINT)


def fail():
    raise LookupError("the caller's own")


@pytest.mark.parametrize("run", [view, many])
@pytest.mark.parametrize("stop,raised", [(interrupt, KeyboardInterrupt),
                                         (ctrl_c, KeyboardInterrupt), (fail, LookupError)])
def test_what_the_progress_raises_stops_the_run_and_comes_out(run, stop, raised):
    want = run(None)
    seen = []

    def progress(fraction):
        seen.append(fraction)
        stop()

    with pytest.raises(raised):
        run(progress)
    assert len(seen) == 1 and seen[0] < 1.0
    same_bits(want, run(None))

"""The suite's deadlock watch (helpers.run_threads): threads that stop
advancing while blocked fail the test, whatever the clock says of slow ones."""

import threading

import pytest

from helpers import run_threads


def test_a_thread_blocked_on_a_lock_fails_the_wait():
    held = threading.Lock()
    held.acquire()

    def stuck(step):
        step()
        held.acquire()  # never released while the watch runs

    try:
        with pytest.raises(pytest.fail.Exception, match="no thread advanced or used the processor"):
            run_threads(stuck, stall=2)
    finally:
        held.release()


def test_workers_finishing_return_what_they_raised():
    def fine(step):
        for _ in range(3):
            step()

    def broken(step):
        step()
        raise ValueError("from the worker")

    errors = run_threads(fine, broken)
    assert [str(error) for error in errors] == ["from the worker"]

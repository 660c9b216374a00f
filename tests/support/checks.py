# The checks of the test scripts: a failed check is printed and kept instead of ending the
# script, so that one run shows every fault; the script's exit status says whether any failed.
import time

failures = []
STARTED = time.monotonic()


def log(message):
    """A line of the test's output, after the seconds since the test began."""
    print(f"[{time.monotonic() - STARTED:6.1f} s] {message}", flush=True)


def expect(condition, what):
    if not condition:
        failures.append(what)
        log(f"FAILED: {what}")
    return condition

# The checks of the test scripts: a failed check is printed and kept instead of ending the
# script, so that one run shows every fault; the script's exit status says whether any failed.
failures = []


def expect(condition, what):
    if not condition:
        failures.append(what)
        print("FAILED:", what, flush=True)
    return condition

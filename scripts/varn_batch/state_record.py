"""The state record as varn reads it: the "%d" scan of six numbers (C-locale white space, an
optional sign, ASCII digits, the rest of an item ignored), a number outside 32 bits refused,
and a scan that runs into the end of a file cut at STATE_READ_LIMIT counted as damaged. The
test batch.constants holds this reader against varn's own over a table of awkward records.
"""

from .common import read_regular
from .facts import PASSES, STATE_READ_LIMIT, admissible_between


_SPACE = b" \t\n\v\f\r"


def scan_numbers(data, wanted):
    """(numbers, verdict) for bytes data: verdict "ok" when `wanted` numbers were read, "short"
    when fewer were, "range" when one does not fit a signed 32-bit integer; with "ok" or "short",
    whether the scan ran into the end of the data."""
    numbers, position, end = [], 0, len(data)
    for _ in range(wanted):
        while position < end and data[position] in _SPACE:
            position += 1
        if position == end:
            return numbers, "short", True
        sign = 1
        if data[position] in b"+-":
            sign = -1 if data[position] == ord("-") else 1
            position += 1
            if position == end:
                return numbers, "short", True
        start = position
        while position < end and 48 <= data[position] <= 57:
            position += 1
        if position == start:
            return numbers, "short", False
        value = sign * int(data[start:position])
        if not -2**31 <= value < 2**31:
            return numbers, "range", position == end
        numbers.append(value)
    return numbers, "ok", position == end


def read_state_record(path):
    """The six fields of the state file at path, None when varn would refuse it as damaged
    ("Cannot parse" or a number outside 32 bits); FileNotFoundError when there is none, and
    another OSError (NotRegularFile for a FIFO, which varn refuses too) when it cannot be read."""
    data = read_regular(path, STATE_READ_LIMIT + 1)
    truncated = len(data) > STATE_READ_LIMIT
    numbers, verdict, hit_end = scan_numbers(data[:STATE_READ_LIMIT], 6)
    if verdict != "ok" or (hit_end and truncated):
        return None
    return numbers


def resumption_of(numbers, kmin, kmax, shift):
    """What a run of kmin, kmax, shift does with the six fields of a state record that parses:
    "afresh" (a record of another range), "refused" (varn stops: a K outside kmin..kmax + 1,
    which no run writes, or an ITER outside the passes 0..6 with an admissible K still to
    search) or the pair (K, ITER) it resumes at."""
    if numbers[:3] != [kmin, kmax, shift]:
        return "afresh"
    k = numbers[3]
    iteration = numbers[4] if numbers[5] == PASSES else 0
    if not kmin <= k <= max(kmax + 1, kmin) or (not 0 <= iteration < PASSES and admissible_between(k, kmax) > 0):
        return "refused"
    return k, iteration


#!/usr/bin/env python3
# The varn-check program as a user runs it: verdict lines naming file and line, the
# summary, and the exit status (0 all hold, 1 a record or line is bad, 2 usage or file error).
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from testing import expect, failures  # noqa: E402

CHECK = sys.argv[1]
GOOD = "10 1 272809\n12 1 83956937\n"


def run(args, stdin=None):
    result = subprocess.run([CHECK] + args, input=stdin, capture_output=True, text=True)
    return result.returncode, result.stdout, result.stderr


with tempfile.TemporaryDirectory() as work:
    def file(name, text):
        path = os.path.join(work, name)
        with open(path, "w", newline="") as f:
            f.write(text)
        return path

    good = file("good.txt", GOOD)
    pseudo = file("pseudo.txt", GOOD + "10 1 3825123056546413051\n")
    # One digit of the first term changed (272809 -> 272819, a multiple of 7).
    tampered = file("tampered.txt", "10 1 272819\n" + GOOD)
    malformed = file("malformed.txt", GOOD + "10,1,272809\n" + GOOD)
    crlf = file("crlf.txt", GOOD.replace("\n", "\r\n"))
    empty = file("empty.txt", "")

    cases = [
        # args, stdin, status, lines that must appear in the output
        ([good], None, 0, [good + ":1: OK 10 1 272809", good + ":2: OK 12 1 83956937",
                           "varn-check: 2 records, 2 OK, 0 failed, 0 malformed lines: all hold"]),
        ([crlf, empty], None, 0, ["varn-check: 2 records, 2 OK, 0 failed, 0 malformed lines: all hold"]),
        ([pseudo], None, 1, [pseudo + ":3: FAIL 10 1 3825123056546413051: term 0 of 0..9 (3825123056546413051)"
                             " is composite although a strong probable prime to the bases 2 to 23"]),
        ([tampered], None, 1, [tampered + ":1: FAIL 10 1 272819: term 0 of 0..9 (272819) is composite",
                               "varn-check: 3 records, 2 OK, 1 failed, 0 malformed lines: FAILED"]),
        # Line numbers count per file, and the lines after a malformed one are still checked.
        ([good, malformed], None, 1, [malformed + ":3: MALFORMED: expected three fields",
                                      malformed + ":5: OK 12 1 83956937",
                                      "varn-check: 6 records, 6 OK, 0 failed, 1 malformed line: FAILED"]),
        # One of each: the counts are singular.
        (["-"], "10 1 272809\n10,1\n", 1,
         ["varn-check: 1 record, 1 OK, 0 failed, 1 malformed line: FAILED"]),
        (["-"], "", 0, ["varn-check: 0 records, 0 OK, 0 failed, 0 malformed lines: all hold"]),
        # --help is an answer, not a usage error: the text on standard output, status 0.
        (["--help"], None, 0, ["Usage: ", "  --maximal", "  --quiet", "  --help", "  --version"]),
        (["--quiet", "-"], "10 1 272809\n10 2 810871\n10 1 272811\n", 1,
         ["-:3: FAIL 10 1 272811: term 0 of 0..9 (272811) is composite"]),
        # 11 of the 12 terms: true, but the twelfth term is prime, so it is not maximal.
        (["--maximal", "-"], "11 1 83956937\n", 1, ["-:1: FAIL 11 1 83956937: term 11 (2537978507), the one after term 10, is prime"]),
    ]
    for args, stdin, status, wanted in cases:
        code, out, err = run(args, stdin)
        expect(code == status, f"{args}: status {code}, expected {status}\n{out}{err}")
        for line in wanted:
            expect(any(l.startswith(line) for l in out.splitlines()),
                   f"{args}: no line {line!r} in\n{out}(standard error: {err!r})")
    quiet_out = run(["--quiet", good])[1]
    expect(quiet_out.count("\n") == 1 and quiet_out.startswith("varn-check:"),
           f"--quiet printed more than the summary:\n{quiet_out}")

    # Messages about malformed lines quote a bounded excerpt with every byte outside printable
    # ASCII escaped, so a hostile file cannot drive the terminal or flood the output.
    message_cases = [
        # file content, the malformed line as it must be shown
        (b"\x1b[31mred\x00x\n", ':1: MALFORMED: expected three fields "length K first": "\\x1b[31mred\\x00x"'),
        (b"10 1 \xff\xfe\"\\\n", ': "10 1 \\xff\\xfe\\"\\\\"'),
        (b"1" * 5_000_000 + b"\n", ': "' + "1" * 80 + '"... (5000000 bytes)'),
        (b"10 1 9223372036854775808\n", ": first term is not a signed 64-bit decimal integer"),
        (b"10 2147483648 272809\n", ": K is not a signed 32-bit decimal integer"),
        # A record that a full disk cut short: the last line has no line end.
        (b"10 1 272809\n10 1 2728", ':2: MALFORMED: cut short (the last line has no line end): "10 1 2728"'),
    ]
    for number, (content, shown) in enumerate(message_cases):
        path = os.path.join(work, f"message-{number}.txt")
        with open(path, "wb") as f:
            f.write(content)
        result = subprocess.run([CHECK, path], capture_output=True)
        out = result.stdout.decode("ascii", errors="replace")
        expect(result.returncode == 1, f"{content[:40]!r}: status {result.returncode}")
        expect(shown in out, f"{content[:40]!r}: no {shown!r} in\n{out[:500]}")
        expect(len(result.stdout) < 400 and all(32 <= b < 127 or b == 10 for b in result.stdout),
               f"{content[:40]!r}: the output is long or holds raw bytes: {result.stdout[:200]!r}")

    # Usage errors (the usage text on standard error) and file errors (one line), in both modes,
    # with status 2. A directory opens and fails at its first read, as /proc/self/mem does
    # (unreadable even for root).
    done = file("done.txt", "Done: KMIN=29 KMAX=29 SHIFT=0 K_TOTAL=0\n")
    absent = os.path.join(work, "absent.txt")
    unreadable = [["/proc/self/mem"], ["--compare", "/proc/self/mem", done]] if os.path.exists("/proc/self/mem") else []
    for args, one_line in [([], False), (["--bogus", good], False), (["--compare", done], False),
                           ([absent], True), ([work], True), (["--compare", work, done], True),
                           (["--compare", done, work], True), (["--compare", done, absent], True),
                           *[(u, True) for u in unreadable]]:
        code, out, err = run(args)
        expect(code == 2 and err and (err.count("\n") == 1) == one_line,
               f"{args}: status {code}, stderr {err!r}; expected 2 and {'one line' if one_line else 'the usage'}")

sys.exit(1 if failures else 0)

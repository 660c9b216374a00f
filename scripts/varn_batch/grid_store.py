"""The results store of a BOINC project that runs varn-boinc: one SQLite database, which
varn-boinc-assimilate fills with each assimilated work unit, its progressions and its work
lines, and which varn-batch collect and report read. This module is its one schema.

The store lives in the project's directory, as varn_results/varn.sqlite. It is in WAL mode:
readers never block the assimilator, nor it them (the database must be on a local file
system, as SQLite's WAL mode requires). Every unit is added in one transaction, keyed by its
work unit id, so a unit assimilated twice adds nothing, and a crash leaves it out whole.
"""

import collections
import hashlib
import os
import re
import sqlite3
import stat
import time

from .common import read_regular

STORE_DIRECTORY, STORE_FILE = "varn_results", "varn.sqlite"
SCHEMA_VERSION = 1
BUSY_SECONDS = 30  # how long a writer waits for another writer's transaction
SQLITE_HEADER = b"SQLite format 3\x00"

# units.state: 'done' (the output's records and work lines are in the other tables), 'error'
# (the server gave up on the unit: error_mask says why), 'malformed' (a canonical output that
# does not have the format of varn-boinc's: its bytes are kept in content, with the reason).
SCHEMA = """
CREATE TABLE IF NOT EXISTS units (
    wu_id       INTEGER PRIMARY KEY,
    state       TEXT NOT NULL CHECK (state IN ('done', 'error', 'malformed')),
    kmin        INTEGER,
    kmax        INTEGER,
    shift       INTEGER,
    k_total     INTEGER,
    error_mask  INTEGER,
    file        TEXT,
    sha256      TEXT,
    content     BLOB,
    reason      TEXT,
    assimilated TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS progressions (
    wu_id  INTEGER NOT NULL REFERENCES units (wu_id),
    line   INTEGER NOT NULL,
    length INTEGER NOT NULL,
    k      INTEGER NOT NULL,
    first  INTEGER NOT NULL,
    PRIMARY KEY (wu_id, line)
);
CREATE INDEX IF NOT EXISTS progressions_by_length ON progressions (length, k, first);
CREATE TABLE IF NOT EXISTS work (
    wu_id       INTEGER NOT NULL REFERENCES units (wu_id),
    k           INTEGER NOT NULL,
    candidates  INTEGER NOT NULL,
    base2_tests INTEGER NOT NULL,
    hash        TEXT NOT NULL,
    PRIMARY KEY (wu_id, k)
);
"""

# The lines of a varn-boinc output file (varn-boinc(1)).
RECORD = re.compile(rb"(\d+) (\d+) (\d+)")
WORK = re.compile(rb"Work: K=(\d+) candidates=(\d+) base2_tests=(\d+) hash=([0-9a-f]{16})")
DONE = re.compile(rb"Done: KMIN=(\d+) KMAX=(\d+) SHIFT=(\d+) K_TOTAL=(\d+)")

# The bits of a work unit's error_mask (BOINC's boinc_db_types.h, WU_ERROR_*).
WU_ERRORS = ((1, "a result could not be sent"), (2, "too many errored results"),
             (4, "too many successful results without agreement"),
             (8, "too many results in total"), (16, "cancelled"), (32, "no canonical result"))

Output = collections.namedtuple("Output", "records work kmin kmax shift k_total")


class StoreError(Exception):
    """The store cannot be opened, read or written; the message says which file and why."""


def store_path(project_dir):
    return os.path.join(project_dir, STORE_DIRECTORY, STORE_FILE)


def is_store(path):
    """Whether path is a file that begins as an SQLite database does."""
    try:
        return read_regular(path, len(SQLITE_HEADER)) == SQLITE_HEADER
    except OSError:  # a FIFO among them: it is not read, so nothing waits on it
        return False


def error_reasons(mask):
    """The error_mask as words: 'too many errored results (2)'."""
    words = [text for bit, text in WU_ERRORS if mask & bit]
    unknown = mask & ~sum(bit for bit, _ in WU_ERRORS)
    if unknown:
        words.append(f"bits {unknown:#x}")
    return f"{', '.join(words) or 'no error bit'} ({mask})"


def parse_output(data):
    """The records and work lines of a whole varn-boinc output (bytes) as an Output; a
    ValueError that names the first line that is wrong."""
    if not data.endswith(b"\n"):
        raise ValueError("the last line has no line end (an output cut short)")
    lines = data[:-1].split(b"\n")
    done = DONE.fullmatch(lines[-1])
    if not done:
        raise ValueError(f"line {len(lines)} is not the closing Done: line: {_shown(lines[-1])!r}")
    kmin, kmax, shift, k_total = (int(g) for g in done.groups())
    records, work = [], []
    for number, line in enumerate(lines[:-1], 1):
        record, work_line = RECORD.fullmatch(line), WORK.fullmatch(line)
        if record:
            records.append((number, *(int(g) for g in record.groups())))
        elif work_line:
            k, candidates, tests, hashed = work_line.groups()
            work.append((int(k), int(candidates), int(tests), hashed.decode()))
        else:
            raise ValueError(f"line {number} is not a record or a work line: {_shown(line)!r}")
    ks = [k for k, *_ in work]
    if ks != sorted(set(ks)) or len(ks) != k_total or any(not kmin <= k <= kmax for k in ks):
        raise ValueError(f"the work lines (K {ks[:5]}{'...' if len(ks) > 5 else ''}) are not "
                         f"K_TOTAL={k_total} ascending K of {kmin}..{kmax}")
    if any(not kmin <= k <= kmax for _, _, k, _ in records):
        raise ValueError(f"a record lies outside K {kmin}..{kmax}")
    return Output(records, work, kmin, kmax, shift, k_total)


def _shown(line):
    return line[:80].decode("utf-8", errors="replace")


def _refuse_links(path):
    """The store's directory and files are never links: the store is written only where it
    was made."""
    for name in (os.path.dirname(path), path, path + "-wal", path + "-shm", path + "-journal"):
        try:
            if stat.S_ISLNK(os.lstat(name).st_mode):
                raise StoreError(f"{name} is a symbolic link; the store is not written through links")
        except FileNotFoundError:
            pass


def _connect(path, uri):
    try:
        connection = sqlite3.connect(uri, uri=True, timeout=BUSY_SECONDS, isolation_level=None)
        connection.execute("PRAGMA foreign_keys = ON")
        return connection
    except sqlite3.Error as error:
        raise StoreError(f"cannot open {path} ({error})") from None


def _check_version(connection, path):
    found = connection.execute("PRAGMA user_version").fetchone()[0]
    if found != SCHEMA_VERSION:
        raise StoreError(f"{path} is a store of schema version {found}, not {SCHEMA_VERSION}")


def open_for_writing(path):
    """The store at path, made (with its directory) when missing, as a connection in autocommit
    mode: the caller opens its own transaction."""
    directory = os.path.dirname(path)
    _refuse_links(path)
    try:
        os.makedirs(directory, mode=0o755, exist_ok=True)
    except OSError as error:
        raise StoreError(f"cannot make {directory} ({error.strerror})") from None
    _refuse_links(path)
    connection = _connect(path, "file:" + _uri_path(path) + "?mode=rwc")
    try:
        connection.execute("PRAGMA journal_mode = WAL")
        connection.execute("BEGIN IMMEDIATE")
        if connection.execute("PRAGMA user_version").fetchone()[0] == 0:  # a new store
            if connection.execute("SELECT count(*) FROM sqlite_master").fetchone()[0]:
                raise StoreError(f"{path} is a database of something else (it has tables but "
                                 "no store's version)")
            for statement in SCHEMA.split(";"):
                if statement.strip():
                    connection.execute(statement)
            connection.execute(f"PRAGMA user_version = {SCHEMA_VERSION}")
        connection.execute("COMMIT")
        _check_version(connection, path)
    except sqlite3.Error as error:
        connection.close()
        raise StoreError(f"cannot use {path} as the results store ({error})") from None
    except StoreError:
        connection.close()
        raise
    return connection


def _uri_path(path):
    # The characters that a URI gives a meaning of its own, escaped.
    return os.path.abspath(path).replace("%", "%25").replace("?", "%3f").replace("#", "%23")


def _now():
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())


def add_unit(connection, wu_id, file_name, data):
    """Adds the canonical output (bytes) of work unit wu_id in one transaction: ('added',
    Output), ('present', None) when the unit is in the store with these bytes, ('differs',
    row state) when it is there with others (nothing changes), or ('malformed', reason) when
    the bytes are not a whole varn-boinc output (kept as they are, and the unit so marked)."""
    digest = hashlib.sha256(data).hexdigest()
    try:
        output, reason = parse_output(data), None
    except ValueError as error:
        output, reason = None, str(error)
    connection.execute("BEGIN IMMEDIATE")
    try:
        row = connection.execute("SELECT state, sha256 FROM units WHERE wu_id = ?", (wu_id,)).fetchone()
        if row is not None:
            connection.execute("ROLLBACK")
            return ("present", None) if row[1] == digest else ("differs", row[0])
        if output is None:
            connection.execute("INSERT INTO units (wu_id, state, file, sha256, content, reason, "
                               "assimilated) VALUES (?, 'malformed', ?, ?, ?, ?, ?)",
                               (wu_id, file_name, digest, data, reason, _now()))
        else:
            connection.execute("INSERT INTO units (wu_id, state, kmin, kmax, shift, k_total, file, "
                               "sha256, assimilated) VALUES (?, 'done', ?, ?, ?, ?, ?, ?, ?)",
                               (wu_id, output.kmin, output.kmax, output.shift, output.k_total,
                                file_name, digest, _now()))
            connection.executemany("INSERT INTO progressions (wu_id, line, length, k, first) "
                                   "VALUES (?, ?, ?, ?, ?)",
                                   [(wu_id, *record) for record in output.records])
            connection.executemany("INSERT INTO work (wu_id, k, candidates, base2_tests, hash) "
                                   "VALUES (?, ?, ?, ?, ?)", [(wu_id, *line) for line in output.work])
        connection.execute("COMMIT")
    except BaseException:
        if connection.in_transaction:
            connection.execute("ROLLBACK")
        raise
    return ("added", output) if output is not None else ("malformed", reason)


def add_error(connection, wu_id, mask):
    """Records that the server gave up on work unit wu_id: 'added', or 'present' when the
    unit is already in the store (in any state; nothing changes)."""
    connection.execute("BEGIN IMMEDIATE")
    try:
        if connection.execute("SELECT 1 FROM units WHERE wu_id = ?", (wu_id,)).fetchone():
            connection.execute("ROLLBACK")
            return "present"
        connection.execute("INSERT INTO units (wu_id, state, error_mask, reason, assimilated) "
                           "VALUES (?, 'error', ?, ?, ?)", (wu_id, mask, error_reasons(mask), _now()))
        connection.execute("COMMIT")
    except BaseException:
        if connection.in_transaction:
            connection.execute("ROLLBACK")
        raise
    return "added"


Store = collections.namedtuple("Store", "path units records searched")
Unit = collections.namedtuple("Unit", "wu_id state kmin kmax shift k_total file reason")


def read_store(path):
    """Everything a report needs, read in one transaction, so a unit being added is either in
    it whole or not at all: Store(path, units, records {(length, K, first): [wu_id]},
    searched {(K, SHIFT)}: the K of every work line of a done unit)."""
    _refuse_links(path)
    if not os.path.isfile(path):
        raise StoreError(f"cannot read {path} (no such file)")
    connection = _connect(path, "file:" + _uri_path(path) + "?mode=ro")
    try:
        connection.execute("BEGIN")
        _check_version(connection, path)
        units = [Unit(*row) for row in connection.execute(
            "SELECT wu_id, state, kmin, kmax, shift, k_total, file, reason FROM units ORDER BY wu_id")]
        records = {}
        for length, k, first, wu_id in connection.execute(
                "SELECT length, k, first, wu_id FROM progressions ORDER BY wu_id, line"):
            records.setdefault((length, k, first), []).append(wu_id)
        searched = set(connection.execute(
            "SELECT work.k, units.shift FROM work JOIN units USING (wu_id) WHERE units.state = 'done'"))
        connection.execute("COMMIT")
    except sqlite3.Error as error:
        raise StoreError(f"cannot read {path} as a results store ({error})") from None
    finally:
        connection.close()
    return Store(path, units, records, searched)

"""The program's own facts, the one copy that varn-batch and varn-boinc-work have of them:
the file names of a run, the limits of the per-K search, the step and modulus of the residue
classes, the admissible K, the bound of the probable-prime test and the passes of a K. The
test batch.constants compares every one with the values the C++ build compiles
(base/constants.hpp and the headers beside it), so a change there fails until it is made here.
"""

# The three files of a run, in its working directory.
INI_FILE, STATE_FILE, RESULTS_FILE = "VARN-ini.txt", "VARN-state.txt", "SOL-VARN.txt"
STATE_READ_LIMIT = 64 * 1024  # varn reads the state file whole up to this many bytes

# ITER_COUNT: passes of one K; a state record "K ITER 7" means ITER passes of K are done.
PASSES = 7
K_LIMIT, SHIFT_LIMIT = 587342218, 35608  # the largest K and SHIFT the per-K search accepts

PRIM23 = 223092870  # 23#: STEP = K * PRIM23
CRT_MOD = 258559632607830  # 2*3*5*29*31*37*41*43*47*53*59: start values are residues modulo it
# ADMISSIBILITY_PRIMES: the primes of CRT_MOD above 5; a K that one of them divides is skipped.
CRT_PRIMES = (29, 31, 37, 41, 43, 47, 53, 59)
SIEVE_TERMS = 24        # leading terms kept free of primes up to SIEVE_LIMIT
SIEVE_LIMIT = 541
WINDOW_POSITIONS = 64   # WINDOW_SIZE: candidates per start value
MIN_LENGTH = 10         # the shortest run extended and reported

# The probable-prime test takes terms below 2^62; the extension tests a candidate n first at
# n + 5*STEP, and the forward scan reaches n + 26*STEP at the highest (a multiple of 29)
# unless a base-2 strong pseudoprime lies among the terms.
MODULUS_LIMIT = 2 ** 62
FIRST_TESTED_OFFSET = 5
LAST_TESTED_OFFSET = 26

# The (c37, c41) class pairs that passes 0..6 of a K keep (keeps_pair): the work of a pass is
# proportional to its pairs, and a K is their sum.
PASS_WEIGHTS = (165, 190, 215, 215, 215, 190, 165)
K_WEIGHT = sum(PASS_WEIGHTS)


def work_up_to(passes):
    """The work of a unit's first `passes` passes, in units of PASS_WEIGHTS."""
    full_k, rest = divmod(passes, PASSES)
    return full_k * K_WEIGHT + sum(PASS_WEIGHTS[:rest])


def keeps_pair(iteration, c37, c41):
    """The loop nest's pruning of the classes of 37 and 41 for the class of 31 (ITER)."""
    return not (c37 - iteration > 10 or iteration - c37 > 4 or c41 - iteration > 14 or
                c41 - c37 > 14 or iteration - c41 > 4 or c37 - c41 > 10)


# ---------------------------------------------------------------------------------------
# Counting admissible K. Inclusion-exclusion over the 256 products of subsets of the eight
# primes counts them in 1..n without walking the range, so plans of any size are instant.

def _subset_products():
    products = [(1, 1)]
    for p in CRT_PRIMES:
        products += [(d * p, -sign) for d, sign in products]
    return products


SUBSET_PRODUCTS = _subset_products()


def admissible_up_to(n):
    """The number of admissible K in 1..n."""
    if n <= 0:
        return 0
    return sum(sign * (n // d) for d, sign in SUBSET_PRODUCTS)


def admissible_between(low, high):
    return max(0, admissible_up_to(high) - admissible_up_to(low - 1))


def is_admissible(k):
    return k > 0 and all(k % p for p in CRT_PRIMES)


def _density():
    share = 1.0
    for p in CRT_PRIMES:
        share *= 1 - 1 / p
    return share


DENSITY = _density()  # the share of admissible K among all K
LINEAR_INDEX_LIMIT = admissible_up_to(K_LIMIT)  # the largest index of --linear


def nth_admissible(index):
    """The index-th admissible K (the first is 1). The count near index / DENSITY is off by
    less than the 256 terms of its sum, so a short walk from there finds the exact K."""
    k = max(1, round(index / DENSITY))
    count = admissible_up_to(k)
    while k > 0 and count >= index:
        count -= is_admissible(k)
        k -= 1
    while count < index:
        k += 1
        count += is_admissible(k)
    return k


# ---------------------------------------------------------------------------------------
# The SHIFT a K allows: the largest candidate of the windows is (SHIFT + 64)*CRT_MOD - 1, and
# the term n + OFFSET*STEP of every candidate must stay below the probable-prime test's bound.

def shift_below_bound(k, offset):
    """The largest SHIFT at which the term n + offset*K*23# of every candidate of the windows,
    n up to (SHIFT + 64)*CRT_MOD - 1, stays below 2^62."""
    return (MODULUS_LIMIT - offset * k * PRIM23) // CRT_MOD - WINDOW_POSITIONS


def largest_working_shift(k):
    """Above it the first term tested (n + 5*STEP) of the largest candidates reaches 2^62: varn
    refuses the run, which the range guard would stop at once."""
    return shift_below_bound(k, FIRST_TESTED_OFFSET)


def largest_safe_shift(k):
    """At or below it no term the scan reaches without a pseudoprime (n + 26*STEP, a multiple
    of 29, at the highest) comes to 2^62, so only a base-2 strong pseudoprime among the terms
    could stop a unit at the range guard."""
    return shift_below_bound(k, LAST_TESTED_OFFSET)


# ---------------------------------------------------------------------------------------
# The entry width of the byte tables. A run of the sieve walks 35 classes of 59, its start
# values INC59 apart; D = floor(34*INC59/CRT_MOD) + 1 is the most subtractions of CRT_MOD a row
# of a run sees, and each table entry takes E = (64 + D + 7)/8 bytes, 9 to 13. The speed of a K
# follows E, and since INC59 = BASIS59*K mod CRT_MOD is (CRT_MOD/59)*(t*K mod 59), E follows
# the class of K modulo 59.

WIDE_OFFSET = 59 - SIEVE_TERMS - 1  # 34, the largest D
MIN_ENTRY_BYTES = (WINDOW_POSITIONS + 1 + 7) // 8               # 9
MAX_ENTRY_BYTES = (WINDOW_POSITIONS + WIDE_OFFSET + 7) // 8     # 13


def crt_basis(p):
    """The residue modulo CRT_MOD that is PRIM23 modulo p and 0 modulo its other factors."""
    rest = CRT_MOD // p
    return rest * (PRIM23 % p * pow(rest % p, -1, p) % p)


BASIS59 = crt_basis(59)


def inc59(k):
    """STEP's class step modulo 59, as the per-K set-up has it: INC59 = BASIS59*K mod CRT_MOD."""
    return BASIS59 * k % CRT_MOD


def entry_bytes(k):
    """E, the bytes of an entry of the byte tables for K."""
    subtractions = WIDE_OFFSET * inc59(k) // CRT_MOD + 1
    return (WINDOW_POSITIONS + subtractions + 7) // 8


def admissible_by_class59(n):
    """[the number of admissible K in 1..n with K = r mod 59 for r in 0..58], by inclusion and
    exclusion over the other seven primes, so ranges of any size are counted at once."""
    counts = [0] * 59
    for d, sign in SUBSET_PRODUCTS:
        if d % 59 == 0:
            continue
        top = n // d if n > 0 else 0
        inverse = pow(d, -1, 59)
        for r in range(1, 59):
            m0 = r * inverse % 59  # K = d*m with m = m0 mod 59, 1 <= m0 <= 58
            if top >= m0:
                counts[r] += sign * ((top - m0) // 59 + 1)
    return counts


def entry_bytes_counts(kmin, kmax):
    """{E: admissible K of kmin..kmax whose entries take E bytes}."""
    high, low = admissible_by_class59(kmax), admissible_by_class59(kmin - 1)
    counts = {}
    for r in range(1, 59):
        e = entry_bytes(r)
        counts[e] = counts.get(e, 0) + high[r] - low[r]
    return {e: c for e, c in sorted(counts.items()) if c > 0}

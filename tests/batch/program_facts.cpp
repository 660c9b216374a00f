// What varn-batch must agree with, as the program itself has it: `program_facts constants`
// prints the program's constants as JSON; `program_facts shifts K...` the largest working and
// the largest safe SHIFT of each K, one line "K WORKING SAFE" each; `program_facts widths K...`
// the entry width of the byte tables that the per-K set-up makes for each K, "K E" each; `program_facts state FILE` prints the state reader's
// verdict on FILE: "ok" and the six fields, "refused" (a parse error or a number outside 32
// bits, which varn stops on) or "none" (no file, which varn starts afresh on);
// `program_facts resume FILE KMIN KMAX SHIFT` what a run of that range does with FILE: "none",
// "refused" (it stops), "afresh" (a record of another range) or "resume K ITER".
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/constants.hpp"
#include "driver/search_range.hpp"
#include "driver/state.hpp"
#include "driver/text_file.hpp"
#include "search/kernel_slice_tables.hpp"
#include "search/loop_nest.hpp"
#include "search/per_k.hpp"
#include "search/sieve_primes.hpp"
#include "search/window_mask.hpp"

namespace {

int print_constants() {
  using namespace varn;
  std::printf("{\"PARAMETER_FILE\": \"%s\", \"STATE_FILE\": \"%s\", \"RESULTS_FILE\": \"%s\", ",
              PARAMETER_FILE, STATE_FILE, RESULTS_FILE);
  std::printf("\"ITER_COUNT\": %d, \"K_LIMIT\": %d, \"SHIFT_LIMIT\": %d, ", ITER_COUNT, K_LIMIT,
              SHIFT_LIMIT);
  std::printf("\"LINEAR_INDEX_LIMIT\": %d, \"STATE_READ_LIMIT\": %zu, \"ADMISSIBILITY_PRIMES\": [",
              LINEAR_INDEX_LIMIT, TEXT_FILE_CAPACITY);
  for (std::size_t i = 0; i < ADMISSIBILITY_PRIMES.size(); ++i)
    std::printf("%s%d", i == 0 ? "" : ", ", ADMISSIBILITY_PRIMES[i]);
  // What the report's prediction copies of the search: the sizes, and the class pairs of 37
  // and 41 that the loop nest keeps for each pass.
  std::printf("], \"PRIM23\": %lld, \"CRT_MOD\": %lld, \"SIEVE_TERMS\": %d, \"WINDOW_SIZE\": %d, ",
              static_cast<long long>(PRIM23), static_cast<long long>(CRT_MOD), SIEVE_TERMS, WINDOW_SIZE);
  std::printf("\"MIN_LENGTH\": %d, \"SIEVE_LIMIT\": %d, ", MIN_LENGTH,
              SIEVE_PRIMES[SIEVE_PRIME_COUNT - 1]);
  // The bound of the probable-prime test and the terms of a candidate that meet it first and
  // last, from which the SHIFT a K allows follows.
  std::printf("\"MODULUS_LIMIT\": %llu, \"FIRST_TESTED_OFFSET\": %lld, \"LAST_TESTED_OFFSET\": %lld, ",
              static_cast<unsigned long long>(MODULUS_LIMIT), static_cast<long long>(FIRST_TESTED_OFFSET),
              static_cast<long long>(LAST_TESTED_OFFSET));
  std::printf("\"BASIS59\": %lld, \"WIDE_OFFSET\": %d, \"MIN_ENTRY_BYTES\": %d, \"MAX_ENTRY_BYTES\": %d, ",
              static_cast<long long>(BASIS59), WIDE_OFFSET, MIN_ENTRY_BYTES, MAX_ENTRY_BYTES);
  std::printf("\"KEPT_PAIRS\": [");
  bool first = true;
  for (int iter = 0; iter < ITER_COUNT; ++iter)
    for (int c37 = 0; c37 <= 37 - SIEVE_TERMS - 1; ++c37)
      for (int c41 = 0; c41 <= 41 - SIEVE_TERMS - 1; ++c41)
        if (keeps_pair(iter, c37, c41)) {
          std::printf("%s[%d, %d, %d]", first ? "" : ", ", iter, c37, c41);
          first = false;
        }
  std::printf("]}\n");
  return 0;
}

// The record read_state takes from the file at path, by the same reader, parser and rules but
// without its exits: nullptr and the record, or the verdict "none" (no file, which varn starts
// afresh on) or "refused" (what varn stops on).
const char* state_record_of(const char* path, varn::StateRecord& record) {
  using namespace varn;
  const TextFile file = read_text_file(path);
  if (file.status == TextFileStatus::cannot_open) return "none";
  const StateParse parse = parse_state_text(file.text, file.length);
  if (file.status != TextFileStatus::read || parse.status != ParseStatus::ok ||
      (parse.hit_end && file.truncated))
    return "refused";
  record = parse.record;
  return nullptr;
}

int print_state_verdict(const char* path) {
  varn::StateRecord r;
  if (const char* verdict = state_record_of(path, r)) return std::puts(verdict), 0;
  std::printf("ok %d %d %d %d %d %d\n", r.KMIN, r.KMAX, r.SHIFT, r.K, r.ITER, r.ITER_COUNT);
  return 0;
}

// What read_state does with the file for a run of KMIN, KMAX, SHIFT.
int print_resumption(const char* path, std::int32_t KMIN, std::int32_t KMAX, std::int32_t SHIFT) {
  using namespace varn;
  StateRecord record;
  if (const char* verdict = state_record_of(path, record)) return std::puts(verdict), 0;
  const Resumption resumption = resumption_from(record, KMIN, KMAX, SHIFT);
  if (!resumption.resume) return std::puts("afresh"), 0;
  if (resumption_refused(resumption, KMIN, KMAX)) return std::puts("refused"), 0;
  std::printf("resume %d %d\n", resumption.K, resumption.ITER);
  return 0;
}

int print_shifts(int count, char** ks) {
  for (int i = 0; i < count; ++i) {
    const std::int32_t K = std::atoi(ks[i]);
    std::printf("%d %d %d\n", K, varn::largest_working_shift(K), varn::largest_safe_shift(K));
  }
  return 0;
}

// The entry width as the search's set-up of a K leaves it in the slice tables.
int print_widths(int count, char** ks) {
  varn::build_window_masks(0);
  for (int i = 0; i < count; ++i) {
    const std::int32_t K = std::atoi(ks[i]);
    const varn::PerK v = varn::prepare_k(K);
    varn::prepare_run_sieve(v.INC47, v.INC53, v.INC59);
    std::printf("%d %d\n", K, varn::slice_tables.entry_bytes);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "constants") == 0) return print_constants();
  if (argc >= 3 && std::strcmp(argv[1], "shifts") == 0) return print_shifts(argc - 2, argv + 2);
  if (argc >= 3 && std::strcmp(argv[1], "widths") == 0) return print_widths(argc - 2, argv + 2);
  if (argc == 3 && std::strcmp(argv[1], "state") == 0) return print_state_verdict(argv[2]);
  if (argc == 6 && std::strcmp(argv[1], "resume") == 0)
    return print_resumption(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]));
  std::fprintf(stderr, "usage: program_facts constants | shifts K... | widths K... | state FILE | resume FILE KMIN KMAX SHIFT\n");
  return 2;
}

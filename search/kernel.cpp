// The sieve-kernel registry: one row per kernel, slowest first. The CPU's features decide
// which rows may run; the last of those is the default.
#include "search/kernel.hpp"

#include <cstdlib>

#include "base/cpu_features.hpp"
#include "search/kernel_bytemask_tables.hpp"
#include "search/kernel_entries.hpp"
#include "search/loop_nest.hpp"

namespace varn {

namespace {

// The literal kernel as a run sieve: the values of the run one by one, each through the
// scalar masks and the paired-double filter. Its tables are the window masks; the steps
// come with each call.
void prepare_literal(const PerK&) {}
int run_literal(const PerK& v, std::int64_t start53, RunSurvivor* out) {
  return sieve_run_by_filter<Sse2LiteralKernel>(v, start53, out);
}

#if defined(__x86_64__)
bool has_avx2() { return cpu_features().avx2; }
// The AVX-512 kernel's target: F and BW for the 64-byte vectors and their byte masks, VL for
// the byte masks of its narrower vectors.
bool has_avx512() {
  const CpuFeatures& f = cpu_features();
  return f.avx2 && f.avx512f && f.avx512bw && f.avx512vl;
}

// The sparse stage's compressions and funnel shifts of 16-bit words: VBMI2 too.
bool has_avx512_vbmi2() { return has_avx512() && cpu_features().avx512vbmi2; }

constexpr SieveKernel SIEVE_KERNELS[] = {
    {"sse2 literal kernel", runs_anywhere,
     {prepare_literal, run_literal, sieve_runs_one_by_one<run_literal>}},
    {"sse2 byte-mask slice kernel", runs_anywhere,
     {prepare_bytemask_sieve, bytemask_sse2::run_bytemask, bytemask_sse2::runs_bytemask}},
    {"avx2 byte-mask slice kernel", has_avx2,
     {prepare_bytemask_sieve, bytemask_avx2::run_bytemask, bytemask_avx2::runs_bytemask}},
    {"avx512 byte-mask slice kernel", has_avx512,
     {prepare_bytemask_sieve, bytemask_avx512::run_bytemask, bytemask_avx512::runs_bytemask}},
    {"avx512 byte-mask sparse kernel", has_avx512_vbmi2,
     {sparse_avx512::prepare_sparse, sparse_avx512::run_bytemask, sparse_avx512::runs_sparse}},
};
#elif defined(__aarch64__)
bool has_asimd() { return cpu_features().asimd; }

// The literal kernel's filter in generic vectors compiles to NEON here as to SSE2 on x86.
constexpr SieveKernel SIEVE_KERNELS[] = {
    {"neon literal kernel", runs_anywhere,
     {prepare_literal, run_literal, sieve_runs_one_by_one<run_literal>}},
    {"neon byte-mask slice kernel", has_asimd,
     {prepare_bytemask_sieve, bytemask_neon::run_bytemask, bytemask_neon::runs_bytemask}},
};
#else
constexpr SieveKernel SIEVE_KERNELS[] = {
    {"literal kernel", runs_anywhere,
     {prepare_literal, run_literal, sieve_runs_one_by_one<run_literal>}},
};
#endif

// The default row, unless VARN_SIEVE_KERNEL names another that this CPU runs (to measure a
// slower kernel in the whole program; the banner names the one that runs).
KernelChoice<RunSieve>& choice() {
  static KernelChoice<RunSieve> chosen = [] {
    KernelChoice<RunSieve> c{SIEVE_KERNELS};
    if (const char* name = std::getenv("VARN_SIEVE_KERNEL"))
      if (const SieveKernel* row = c.find(name)) c.force(*row);
    return c;
  }();
  return chosen;
}

}  // namespace

std::span<const SieveKernel> sieve_kernels() { return SIEVE_KERNELS; }
const SieveKernel& search_kernel() { return choice().chosen(); }
bool set_search_kernel(const SieveKernel& kernel) { return choice().force(kernel); }
const SieveKernel* find_sieve_kernel(const char* name) { return choice().find(name); }

}  // namespace varn

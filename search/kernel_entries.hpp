// The entries of each instruction set's copy of the kernel bodies, declared once: each body
// (kernel_bytemask.hpp) includes this header and defines its copy's entries
// in that copy's namespace; the registry (kernel.cpp) takes them from here. A copy whose
// definition strays from its declaration leaves the declared entry undefined: the link fails.
#pragma once

#include <cstdint>

#include "search/kernel.hpp"

namespace varn {

// The byte-mask slice kernel: one run, and the runs of a start47 in one call
// (kernel_bytemask_sse2.cpp, kernel_bytemask_avx2.cpp, kernel_bytemask_avx512.cpp).
namespace bytemask_sse2 {
int run_bytemask(const PerK& v, std::int64_t start53, RunSurvivor* out);
int runs_bytemask(const PerK& v, const std::int64_t* start53, int runs, RunSurvivor* out);
}
namespace bytemask_avx2 {
int run_bytemask(const PerK& v, std::int64_t start53, RunSurvivor* out);
int runs_bytemask(const PerK& v, const std::int64_t* start53, int runs, RunSurvivor* out);
}
namespace bytemask_avx512 {
int run_bytemask(const PerK& v, std::int64_t start53, RunSurvivor* out);
int runs_bytemask(const PerK& v, const std::int64_t* start53, int runs, RunSurvivor* out);
}

// The byte-mask slice kernel on aarch64 (kernel_bytemask_neon.cpp).
namespace bytemask_neon {
int run_bytemask(const PerK& v, std::int64_t start53, RunSurvivor* out);
int runs_bytemask(const PerK& v, const std::int64_t* start53, int runs, RunSurvivor* out);
}

// The byte-mask kernel with a sparse later stage (kernel_sparse_avx512.cpp): its per-K set-up,
// the byte-mask kernel's single run, and the runs of a start47 through the sparse stage.
namespace sparse_avx512 {
void prepare_sparse(const PerK& v);
int run_bytemask(const PerK& v, std::int64_t start53, RunSurvivor* out);
int runs_sparse(const PerK& v, const std::int64_t* start53, int runs, RunSurvivor* out);
}

}  // namespace varn

// The program's main routine: banner, x87 precision, parameters, resume decision,
// counting pass, the K loop over admissible K and the final checkpoint.
#pragma once

#include <cstdint>

namespace varn {

// The per-K search the K loop calls; the program passes search_k, tests pass a recorder.
using SearchFunction = void (*)(std::int32_t K, std::int32_t SHIFT, std::int32_t ITER);

// What a program built on the driver shows of itself: the sieve kernel named in the banner
// (the CPU kernel of search_k when null) and the options its usage line lists before the
// positional arguments ("" for none).
struct ProgramFace {
  const char* kernel_name = nullptr;
  const char* usage_options = "";
};

// Runs the whole program; returns 0 after a complete run (every failure exits with 1).
int driver_main(int argc, char** argv, SearchFunction search, const ProgramFace& face = {});

// varn itself: search_k wired to the checkpoint writer (at each pass start) and the extension
// (for each survivor), under driver_main.
int program_main(int argc, char** argv);

}  // namespace varn

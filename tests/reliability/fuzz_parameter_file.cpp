// Fuzz target of the parameter-file reader: the input is the whole of "VARN-ini.txt", read by
// the driver's own read_parameters from a private directory. The outcome must match strtoll:
// the refusal of a number that does not fit 32 bits, the parse error below three numbers, or
// the values, which then go through the driver's start-up checks.
#include "driver/parameters.hpp"
#include "tests/reliability/fuzz_support.hpp"

#include <cstdint>
#include <string>

using varn_fuzz::refusal_message;
using varn_fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  varn_fuzz::enter_private_directory();
  varn_fuzz::write_file("VARN-ini.txt", data, size);
  char* argv[] = {const_cast<char*>("varn"), nullptr};
  varn::Parameters parameters;
  const bool refused = varn_fuzz::refused([&] { parameters = varn::read_parameters(1, argv); });

  const varn_fuzz::ReferenceScan scan =
      varn_fuzz::reference_scan(reinterpret_cast<const char*>(data), size, 4);
  static const char* const NAMES[4] = {"KMIN", "KMAX", "SHIFT", "LINEAR"};
  if (varn_fuzz::check_reader_refusal(refused, scan, 3, NAMES, "VARN-ini.txt")) return 0;
  require(!refused, "a valid parameter file refused: " + refusal_message);
  require(parameters.KMIN == scan.values[0] && parameters.KMAX == scan.values[1] &&
              parameters.SHIFT == scan.values[2] &&
              parameters.LINEAR == (scan.converted == 4 ? scan.values[3] : 0) && parameters.from_file,
          "parameter values differ from strtoll");
  varn_fuzz::check_start_up(parameters);
  return 0;
}

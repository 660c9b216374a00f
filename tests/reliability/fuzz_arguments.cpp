// Fuzz target of the command-line reader: the input, cut at its null characters, is the list of
// arguments after the program name. Every outcome is checked against strtoll: the usage line for
// a count other than 3 or 4, the refusal of the first number that does not fit 32 bits, or the
// values themselves; an accepted set then goes through the driver's start-up checks.
#include "driver/parameters.hpp"
#include "tests/reliability/fuzz_support.hpp"

#include <cstdint>
#include <string>
#include <vector>

using varn_fuzz::refusal_message;
using varn_fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t MAX_ARGUMENTS = 5;  // one more than the reader accepts
  std::vector<std::string> arguments(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] != '\0') arguments.back() += static_cast<char>(data[i]);
    else if (arguments.size() < MAX_ARGUMENTS) arguments.emplace_back();
  }
  std::vector<char*> argv{const_cast<char*>("varn")};
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(arguments.size()) + 1;

  varn::Parameters parameters;
  const bool refused = varn_fuzz::refused([&] { parameters = varn::read_parameters(argc, argv.data()); });
  const int count = argc - 1;
  if (count != 3 && count != 4) {
    require(refused && refusal_message == "Usage: varn [KMIN KMAX SHIFT [LINEAR]]\n",
            "argument count " + std::to_string(count) + ": " + refusal_message);
    return 0;
  }
  static const char* const NAMES[4] = {"KMIN", "KMAX", "SHIFT", "LINEAR"};
  std::int32_t expected[4] = {0, 0, 0, 0};
  for (int i = 0; i < count; ++i) {
    const varn_fuzz::ReferenceScan scan = varn_fuzz::reference_scan(arguments[i].data(), arguments[i].size(), 1);
    if (scan.out_of_range_item == 0) {
      require(refused && refusal_message.rfind(std::string(NAMES[i]) + "=", 0) == 0 &&
                  refusal_message.find(" on the command line does not fit a 32-bit signed integer") != std::string::npos,
              std::string("argument ") + NAMES[i] + " out of range, message: " + refusal_message);
      return 0;
    }
    if (scan.converted == 1) expected[i] = scan.values[0];
  }
  require(!refused, "valid arguments refused: " + refusal_message);
  require(parameters.KMIN == expected[0] && parameters.KMAX == expected[1] && parameters.SHIFT == expected[2] &&
              parameters.LINEAR == expected[3] && !parameters.from_file,
          "argument values differ from strtoll");
  varn_fuzz::check_start_up(parameters);
  return 0;
}

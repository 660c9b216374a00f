// The parameter readers: the command line item by item, the parameter file as one scan whose
// fourth number is optional. Every failure of read_parameters ends the process with status 1.
#include "driver/parameters.hpp"

#include "base/fatal.hpp"
#include "driver/text_file.hpp"

#include <cstring>

namespace varn {

namespace {

constexpr const char* PARAMETER_NAMES[4] = {"KMIN", "KMAX", "SHIFT", "LINEAR"};

std::int32_t* parameter_field(Parameters& parameters, int index) {
  std::int32_t* const fields[4] = {&parameters.KMIN, &parameters.KMAX, &parameters.SHIFT,
                                   &parameters.LINEAR};
  return fields[index];
}

}  // namespace

ParameterParse parse_arguments(int argc, const char* const* argv) {
  ParameterParse parse;
  const int count = argc - 1;
  if (count != 3 && count != 4) {
    parse.status = ParseStatus::usage;
    return parse;
  }
  for (int index = 0; index < count; ++index) {
    const char* argument = argv[index + 1];
    const ScannedNumbers scan = scan_numbers(argument, std::strlen(argument), 1);
    if (scan.status == ScanStatus::out_of_range) {
      // A one-number scan: its item 0 is named by the argument's place.
      static_cast<ParseOutcome&>(parse) = outcome_of(scan, 0, &PARAMETER_NAMES[index]);
      return parse;
    }
    // An argument that does not begin with a number leaves its parameter at 0.
    if (scan.converted == 1) *parameter_field(parse.parameters, index) = scan.values[0];
  }
  return parse;
}

ParameterParse parse_parameter_text(const char* text, std::size_t length) {
  ParameterParse parse;
  parse.parameters.from_file = true;
  const ScannedNumbers scan = scan_numbers(text, length, 4);
  static_cast<ParseOutcome&>(parse) = outcome_of(scan, 3, PARAMETER_NAMES);
  if (parse.status != ParseStatus::ok) return parse;
  for (int index = 0; index < scan.converted; ++index)
    *parameter_field(parse.parameters, index) = scan.values[index];
  return parse;
}

Parameters read_parameter_file(const char* path, const char* file_name) {
  const TextFile file = read_text_file(path);
  if (file.status == TextFileStatus::cannot_open || file.status == TextFileStatus::not_regular)
    fatal_file("Cannot open %s !!!\n", file_name);
  const ParameterParse parse = parse_parameter_text(file.text, file.length);
  exit_unless_parsed(parse, file.status == TextFileStatus::read_error, file.truncated, file_name);
  return parse.parameters;
}

Parameters read_parameters(int argc, char** argv, const char* usage_options) {
  if (argc == 1) return read_parameter_file(PARAMETER_FILE, PARAMETER_FILE);
  const ParameterParse parse = parse_arguments(argc, argv);
  if (parse.status == ParseStatus::usage) {
    // A process can be started with no argument 0 at all.
    const char* program_name = argc > 0 && argv[0] != nullptr ? argv[0] : "varn";
    fatal_printf("Usage: %s %s%s[KMIN KMAX SHIFT [LINEAR]]\n", program_name, usage_options,
                 *usage_options != '\0' ? " " : "");
  }
  if (parse.status == ParseStatus::out_of_range)
    refuse_out_of_range(parse.bad_name, parse.bad_text, "on the command line");
  return parse.parameters;
}

}  // namespace varn

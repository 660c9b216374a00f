// The run parameters KMIN, KMAX, SHIFT, LINEAR from the command line or from "VARN-ini.txt".
// The parse functions work on in-memory text and never exit; read_parameters wraps them with
// the file access and the fatal messages.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/constants.hpp"
#include "driver/scan.hpp"

namespace varn {

struct Parameters {
  std::int32_t KMIN = 0;
  std::int32_t KMAX = 0;
  std::int32_t SHIFT = 0;  // also 0 when its argument does not begin with a number
  std::int32_t LINEAR = 0;
  bool from_file = false;  // the parameter file was the source
};

// The parameters with the parser's verdict; the parameters are complete only with ok.
struct ParameterParse : ParseOutcome {
  Parameters parameters;
};

// The three or four arguments after the program name (argv[1..argc-1]), each read with "%d".
ParameterParse parse_arguments(int argc, const char* const* argv);
// The content of the parameter file, read with "%d %d %d %d\n".
ParameterParse parse_parameter_text(const char* text, std::size_t length);

// The parameters in the file at path, read as the parameter file is; its messages name the file
// file_name (for a file the program knows by another name). Returns only with a complete set.
Parameters read_parameter_file(const char* path, const char* file_name);

// No arguments: the parameter file; three or four: the command line; otherwise the usage line.
// Returns only with a complete parameter set. The usage line lists usage_options (with a
// blank after them) before the positional arguments.
Parameters read_parameters(int argc, char** argv, const char* usage_options = "");

}  // namespace varn

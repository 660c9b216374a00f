// varn-check: re-verifies results files in the "length K first" format, one verdict line
// per record and a summary; exit status 0 only when every line of every file holds.
// Exit status 1 means a record failed or a line is malformed, 2 a usage or file error.
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "checker/checker.hpp"

namespace {

int usage(const char* program) {
  std::cerr << "Usage: " << program << " [--maximal] [--quiet] FILE...\n"
            << "  Checks every record \"length K first\" of each results file (- is standard\n"
            << "  input): length at least 10, K admissible, every term first + i*K*223092870\n"
            << "  prime. --maximal also requires the terms just outside to be composite;\n"
            << "  --quiet prints only the lines that fail.\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  varn::check::Options options;
  int first_file = 1;
  for (; first_file < argc && argv[first_file][0] == '-' && argv[first_file][1] != '\0';
       ++first_file) {
    if (std::strcmp(argv[first_file], "--maximal") == 0) {
      options.maximal = true;
    } else if (std::strcmp(argv[first_file], "--quiet") == 0) {
      options.quiet = true;
    } else if (std::strcmp(argv[first_file], "--") == 0) {
      ++first_file;
      break;
    } else {
      return usage(argv[0]);
    }
  }
  if (first_file >= argc) return usage(argv[0]);

  varn::check::Summary summary;
  for (int i = first_file; i < argc; ++i) {
    if (std::strcmp(argv[i], "-") == 0) {
      varn::check::check_stream(std::cin, "-", options, std::cout, summary);
      continue;
    }
    std::ifstream file(argv[i], std::ios::binary);
    if (!file) {
      std::cout.flush();
      std::cerr << "varn-check: cannot open " << argv[i] << "\n";
      return 2;
    }
    varn::check::check_stream(file, argv[i], options, std::cout, summary);
    if (file.bad()) {
      std::cout.flush();
      std::cerr << "varn-check: cannot read " << argv[i] << "\n";
      return 2;
    }
  }
  std::cout << "varn-check: " << summary.records << " records, " << summary.ok << " OK, "
            << summary.failed << " failed, " << summary.malformed << " malformed lines: "
            << (summary.all_ok() ? "all hold" : "FAILED") << "\n";
  return summary.all_ok() ? 0 : 1;
}

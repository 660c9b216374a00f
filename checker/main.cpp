// varn-check: re-verifies results files in the "length K first" format, one verdict line
// per record and a summary; exit status 0 only when every line of every file holds.
// Exit status 1 means a record failed or a line is malformed, 2 a usage or file error.
#include <cstring>
#include <fstream>
#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif
#include <iostream>
#include <iterator>
#include <string>

#include "checker/build_info.hpp"
#include "checker/checker.hpp"
#include "checker/compare.hpp"

namespace {

void print_usage(std::ostream& out, const char* program) {
  out << "Usage: " << program << " [--maximal] [--quiet] FILE...\n"
      << "       " << program << " --compare A B\n"
      << "       " << program << " --help | --version\n"
      << "  Checks every record \"length K first\" of each results file (- is standard\n"
      << "  input): length at least 10, K admissible, every term first + i*K*223092870\n"
      << "  prime (Miller-Rabin, bases 2 to 37, exact for 64-bit numbers).\n"
      << "  --maximal  also require the terms just below and above to be composite\n"
      << "  --quiet    print only the lines that fail, and the summary\n"
      << "  --help     print this text and exit\n"
      << "  --version  print the version and the commit it was built from, and exit\n"
      << "  --compare  exit 0 when the two varn-boinc output files A and B of one work unit\n"
      << "             agree (the same lines, every record holds, one work line per\n"
      << "             admissible K of the range, the closing line last), 1 with the\n"
      << "             first difference or fault otherwise\n"
      << "Exit status: 0 when every line holds, 1 when a record fails or a line is\n"
      << "malformed, 2 for a usage error or a file that cannot be read.\n"
      << "The manual: man varn-check.\n";
}

int usage(const char* program) {
  print_usage(std::cerr, program);
  // Returned rather than exiting, so main can pass it straight on as its exit status.
  return 2;
}

// "1 record", "2 records".
std::string count_of(long count, const char* singular, const char* plural) {
  // Zero takes the plural: "0 records".
  return std::to_string(count) + " " + (count == 1 ? singular : plural);
}

// The whole file, or false when it cannot be opened or read (a directory opens, and its
// first read fails).
bool read_whole(const char* name, std::string& text) {
  std::ifstream file(name, std::ios::binary);
  if (!file) return false;
  try {
    text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  } catch (const std::ios_base::failure&) {
    return false;
  }
  return !file.bad();
}

int compare(const char* a, const char* b) {
  std::string a_text, b_text;
  // The pairs hold pointers because the elements of a braced list are constant copies; strings in
  // it would leave a_text and b_text empty.
  for (const auto& [name, text] : {std::pair{a, &a_text}, std::pair{b, &b_text}}) {
    if (!read_whole(name, *text)) {
      std::cerr << "varn-check: cannot read " << name << "\n";
      return 2;
    }
  }
  const varn::check::Comparison comparison = varn::check::compare_outputs(a, a_text, b, b_text);
  std::cout << comparison.message;
  // Equal files with a faulty line also give 1; 2 is kept for files that cannot be read.
  return comparison.agree ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
#if defined(_WIN32)
  // Every line end written is "\n", as on the other systems (the checker shares no code with
  // the program's platform layer, so it sets its streams itself).
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
  if (argc > 1 && std::strcmp(argv[1], "--compare") == 0)
    return argc == 4 ? compare(argv[2], argv[3]) : usage(argv[0]);
  varn::check::Options options;
  int first_file = 1;
  for (; first_file < argc && argv[first_file][0] == '-' && argv[first_file][1] != '\0';
       ++first_file) {
    if (std::strcmp(argv[first_file], "--maximal") == 0) {
      options.maximal = true;
    } else if (std::strcmp(argv[first_file], "--quiet") == 0) {
      options.quiet = true;
    } else if (std::strcmp(argv[first_file], "--help") == 0) {
      print_usage(std::cout, argv[0]);
      return 0;
    } else if (std::strcmp(argv[first_file], "--version") == 0) {
      std::cout << "varn-check " << varn::program_version() << " (commit " << varn::build_commit()
                << ")\n";
      return 0;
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
  std::cout << "varn-check: " << count_of(summary.records, "record", "records") << ", " << summary.ok
            << " OK, " << summary.failed << " failed, "
            << count_of(summary.malformed, "malformed line", "malformed lines") << ": "
            << (summary.all_ok() ? "all hold" : "FAILED") << "\n";
  return summary.all_ok() ? 0 : 1;
}

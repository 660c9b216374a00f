// Test helpers: a fresh temporary work directory per test and a way to run a program in it
// with its standard output and error captured (they are kept outside the work directory).
#pragma once

#include <string>
#include <vector>

namespace varn::test {

struct RunResult {
  int status = -1;  // the exit status, or -1 when the program did not exit normally
  std::string out;
  std::string err;
};

// A new directory under the system's temporary directory, named prefix and a random number.
std::string make_temporary_directory(const std::string& prefix);

// Sets (or, with value null, removes) a variable of this process's environment.
void set_environment(const char* name, const char* value);

class WorkDirectory {
 public:
  WorkDirectory();
  ~WorkDirectory();
  WorkDirectory(const WorkDirectory&) = delete;
  WorkDirectory& operator=(const WorkDirectory&) = delete;

  const std::string& path() const { return work_; }
  void write(const std::string& name, const std::string& text) const;
  std::string read(const std::string& name) const;
  bool exists(const std::string& name) const;
  // The names in the work directory, sorted.
  std::vector<std::string> names() const;

  // Runs binary with argv[0] = binary and the arguments, in the work directory; an environment
  // entry "NAME=value" in extra_environment is added to the inherited environment.
  RunResult run(const std::string& binary, const std::vector<std::string>& arguments,
                const std::vector<std::string>& extra_environment = {}) const;
  // The same with standard output and standard error on one file, as a log sees them: the
  // interleaved text is in out, err stays empty.
  RunResult run_one_stream(const std::string& binary, const std::vector<std::string>& arguments) const;

 private:
  RunResult run_program(const std::string& binary, const std::vector<std::string>& arguments,
                        const std::vector<std::string>& extra_environment, bool one_stream) const;
  std::string root_;
  std::string work_;
};

// The lines of text (without their line ends).
std::vector<std::string> lines_of(const std::string& text);
// The lines that begin with prefix.
std::vector<std::string> lines_starting(const std::string& text, const std::string& prefix);

}  // namespace varn::test

// Temporary work directories and programs run in them through fork and exec, so that every
// subprocess test starts in an empty directory and leaves nothing behind.
#include "tests/support/work_directory.hpp"

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace varn::test {

namespace fs = std::filesystem;

namespace {

// The checkpoint writer fsyncs twice per checkpoint; on a disk that costs milliseconds, so the
// work directories go to memory (tmpfs) where the machine has it.
fs::path temporary_root() {
  // The error_code overload makes a missing /dev/shm read as false instead of throwing; a
  // directory without write permission also falls through to the system's temporary path.
  std::error_code error;
  if (fs::is_directory("/dev/shm", error) && access("/dev/shm", W_OK) == 0) return "/dev/shm";
  return fs::temp_directory_path();
}

}  // namespace

WorkDirectory::WorkDirectory() {
  // mkdtemp replaces the six X in place, so it needs a writable buffer, and pattern afterwards
  // holds the real directory name.
  std::string pattern = (temporary_root() / "varn-driver-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  root_ = pattern;
  // The tests see only this subdirectory; run_program puts its capture files beside it in root_,
  // so names() doesn't list them.
  work_ = root_ + "/work";
  fs::create_directory(work_);
}

WorkDirectory::~WorkDirectory() {
  // Removal errors are dropped, since an exception must not leave a destructor.
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

void WorkDirectory::write(const std::string& name, const std::string& text) const {
  // The temporary stream closes at the end of this statement, so the text is in the file before a
  // later run() starts.
  std::ofstream(work_ + "/" + name, std::ios::binary) << text;
}

std::string WorkDirectory::read(const std::string& name) const {
  std::ifstream in(work_ + "/" + name, std::ios::binary);
  std::ostringstream text;
  // A file that cannot be opened yields no characters, so the result is "", the same as for an
  // empty file.
  text << in.rdbuf();
  return text.str();
}

bool WorkDirectory::exists(const std::string& name) const {
  // symlink_status does not follow links, so a dangling symlink still counts as existing.
  return fs::exists(fs::symlink_status(work_ + "/" + name));
}

std::vector<std::string> WorkDirectory::names() const {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(work_)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

RunResult WorkDirectory::run(const std::string& binary, const std::vector<std::string>& arguments,
                             const std::vector<std::string>& extra_environment) const {
  return run_program(binary, arguments, extra_environment, false);
}

RunResult WorkDirectory::run_one_stream(const std::string& binary,
                                        const std::vector<std::string>& arguments) const {
  return run_program(binary, arguments, {}, true);
}

RunResult WorkDirectory::run_program(const std::string& binary, const std::vector<std::string>& arguments,
                                     const std::vector<std::string>& extra_environment,
                                     bool one_stream) const {
  const std::string out_name = root_ + "/stdout";
  const std::string err_name = root_ + "/stderr";
  // The entries point into binary and arguments, which outlive the call; execv needs the closing
  // null pointer.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(binary.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    const int out = open(out_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Sharing one descriptor means sharing one file offset, so the two streams follow each other
    // instead of overwriting.
    const int err = one_stream ? out : open(err_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // _exit skips the exit handlers and stdio buffers copied from the parent, which exit would run
    // and flush a second time.
    if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 || chdir(work_.c_str()) != 0)
      _exit(127);
    for (const std::string& entry : extra_environment) putenv(const_cast<char*>(entry.c_str()));
    // execv does not search PATH, and after the chdir a relative binary resolves against work_. It
    // returns only on failure, which the parent sees as status 127.
    execv(binary.c_str(), argv.data());
    _exit(127);
  }
  RunResult result;
  int wait_status = 0;
  // A child killed by a signal, or a failed fork, leaves status at -1.
  if (child > 0 && waitpid(child, &wait_status, 0) == child && WIFEXITED(wait_status))
    result.status = WEXITSTATUS(wait_status);
  std::ifstream out(out_name, std::ios::binary), err(err_name, std::ios::binary);
  std::ostringstream out_text, err_text;
  out_text << out.rdbuf();
  err_text << err.rdbuf();
  result.out = out_text.str();
  if (!one_stream) result.err = err_text.str();
  return result;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // A final newline adds no empty line, but inner ones stay: "a\n\nb\n" gives "a", "", "b".
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> lines_starting(const std::string& text, const std::string& prefix) {
  std::vector<std::string> lines;
  // rfind with position 0 can match only at the start of the line; an empty prefix keeps every
  // line.
  for (const std::string& line : lines_of(text))
    if (line.rfind(prefix, 0) == 0) lines.push_back(line);
  return lines;
}

}  // namespace varn::test

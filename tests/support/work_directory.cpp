// Temporary work directories and programs run in them (fork and exec; CreateProcess on
// Windows), so that every subprocess test starts in an empty directory and leaves nothing
// behind.
#include "tests/support/work_directory.hpp"

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace varn::test {

namespace fs = std::filesystem;

namespace {

// The checkpoint writer fsyncs twice per checkpoint; on a disk that costs milliseconds, so the
// work directories go to memory (tmpfs) where the machine has it.
fs::path temporary_root() {
#if !defined(_WIN32)
  std::error_code error;
  if (fs::is_directory("/dev/shm", error) && access("/dev/shm", W_OK) == 0) return "/dev/shm";
#endif
  return fs::temp_directory_path();
}

// A new directory of a name not taken before (mkdtemp's work, also where there is none).
std::string new_directory(const fs::path& parent, const std::string& prefix) {
  std::random_device seed;
  std::mt19937_64 random(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path candidate = parent / (prefix + std::to_string(random()));
    std::error_code error;
    if (fs::create_directory(candidate, error)) return candidate.string();
  }
  std::abort();
}

// The whole contents of a file, "" when it cannot be read.
std::string whole_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::string make_temporary_directory(const std::string& prefix) {
  return new_directory(fs::temp_directory_path(), prefix);
}

void set_environment(const char* name, const char* value) {
#if defined(_WIN32)
  _putenv_s(name, value != nullptr ? value : "");
#else
  if (value != nullptr)
    setenv(name, value, 1);
  else
    unsetenv(name);
#endif
}

WorkDirectory::WorkDirectory() {
  root_ = new_directory(temporary_root(), "varn-driver-test-");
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

std::string WorkDirectory::read(const std::string& name) const { return whole_file(work_ + "/" + name); }

bool WorkDirectory::exists(const std::string& name) const {
  // symlink_status does not follow links, so a dangling symlink still counts as existing.
  return fs::exists(fs::symlink_status(work_ + "/" + name));
}

std::vector<std::string> WorkDirectory::names() const {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(work_)) names.push_back(entry.path().filename().string());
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

#if defined(_WIN32)
namespace {

// One argument of a command line as the C runtime splits it again: quoted when it holds a blank
// or a quote, backslashes before a quote doubled.
std::string quoted(const std::string& argument) {
  if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) return argument;
  std::string text = "\"";
  std::size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    text.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    text += c;
  }
  text.append(2 * backslashes, '\\');
  return text + "\"";
}

HANDLE output_file(const std::string& name) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, CREATE_ALWAYS,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

RunResult WorkDirectory::run_program(const std::string& binary, const std::vector<std::string>& arguments,
                                     const std::vector<std::string>& extra_environment,
                                     bool one_stream) const {
  const std::string out_name = root_ + "/stdout";
  const std::string err_name = root_ + "/stderr";
  std::string command = quoted(binary);
  for (const std::string& argument : arguments) command += " " + quoted(argument);
  // The inherited environment with the extra entries after it (a later entry of a name wins
  // in the C runtime's table only if the earlier one is gone, so those names are dropped).
  std::string environment;
  const auto extra_name = [&](const char* entry) {
    const std::string text = entry;
    for (const std::string& extra : extra_environment)
      if (text.compare(0, extra.find('=') + 1, extra, 0, extra.find('=') + 1) == 0) return true;
    return false;
  };
  if (char* block = GetEnvironmentStringsA()) {
    for (const char* entry = block; *entry != '\0'; entry += std::strlen(entry) + 1)
      if (!extra_name(entry)) environment.append(entry).push_back('\0');
    FreeEnvironmentStringsA(block);
  }
  for (const std::string& entry : extra_environment) environment.append(entry).push_back('\0');
  environment.push_back('\0');
  const HANDLE out = output_file(out_name);
  const HANDLE err = one_stream ? out : output_file(err_name);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION process{};
  RunResult result;
  // Why the program did not run, when it did not: the test support's own failure, named in
  // place of the program's standard error so that a failing check shows it.
  std::string failure;
  bool started = false;
  if (out == INVALID_HANDLE_VALUE || err == INVALID_HANDLE_VALUE) {
    failure = "cannot create the output files, error " + std::to_string(GetLastError());
  } else {
    // A start that fails is retried: under an emulator on a loaded machine the new process's
    // start-up handshake can time out, which says nothing about the program.
    for (int attempt = 1; attempt <= 3 && !started; ++attempt) {
      started = CreateProcessA(binary.c_str(), command.data(), nullptr, nullptr, TRUE, 0, environment.data(),
                               work_.c_str(), &startup, &process) != 0;
      if (!started) {
        failure += "CreateProcess (attempt " + std::to_string(attempt) + ") failed, error " +
                   std::to_string(GetLastError()) + "; ";
        Sleep(200);
      }
    }
  }
  if (started) {
    DWORD code = 0;
    if (WaitForSingleObject(process.hProcess, INFINITE) == WAIT_OBJECT_0 &&
        GetExitCodeProcess(process.hProcess, &code))
      result.status = static_cast<int>(code);
    else
      failure = "waiting for the program failed, error " + std::to_string(GetLastError());
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
  }
  if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
  if (!one_stream && err != INVALID_HANDLE_VALUE) CloseHandle(err);
  result.out = whole_file(out_name);
  if (!one_stream) result.err = whole_file(err_name);
  if (result.status == -1 && !failure.empty())
    (one_stream ? result.out : result.err) += "[test support: " + binary + ": " + failure + "]\n";
  return result;
}
#else
RunResult WorkDirectory::run_program(const std::string& binary, const std::vector<std::string>& arguments,
                                     const std::vector<std::string>& extra_environment,
                                     bool one_stream) const {
  const std::string out_name = root_ + "/stdout";
  const std::string err_name = root_ + "/stderr";
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(binary.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    const int out = open(out_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = one_stream ? out : open(err_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 || chdir(work_.c_str()) != 0)
      _exit(127);
    for (const std::string& entry : extra_environment) putenv(const_cast<char*>(entry.c_str()));
    execv(binary.c_str(), argv.data());
    _exit(127);
  }
  RunResult result;
  int wait_status = 0;
  if (child > 0 && waitpid(child, &wait_status, 0) == child && WIFEXITED(wait_status))
    result.status = WEXITSTATUS(wait_status);
  result.out = whole_file(out_name);
  if (!one_stream) result.err = whole_file(err_name);
  return result;
}

#endif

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

// varn-opencl: the program of varn (the same command line after its options, files,
// checkpoints, lock, messages and exit statuses) with the sieve on an OpenCL device.
//   varn-opencl [--list-devices | --device N] [KMIN KMAX SHIFT [LINEAR]]
//   varn-opencl --help | --version
// The survivors come back batch by batch in the loop nest's order; their base-2 scans run
// on host threads and are reported in that order, so every line and record is varn's.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/fatal.hpp"
#include "device/device_search.hpp"
#include "driver/driver.hpp"
#include "driver/help.hpp"
#include "driver/run_range.hpp"
#include "verify/extend_progression.hpp"
#include "verify/report_progression.hpp"
#include "verify/results_file.hpp"
#include "verify/scan_pool.hpp"

namespace varn {
namespace {

constexpr const char* USAGE_OPTIONS = "[--list-devices | --device N]";

constexpr const char* HELP =
    "Usage: varn-opencl [--list-devices | --device N] [KMIN KMAX SHIFT [LINEAR]]\n"
    "       varn-opencl --help | --version\n"
    "  The search of varn with its sieve on an OpenCL device: the same parameters (on the\n"
    "  command line or in VARN-ini.txt), state file VARN-state.txt, results file SOL-VARN.txt,\n"
    "  output lines and exit statuses as varn (0 after a complete run, 1 after any failure).\n"
    "  --list-devices  list the OpenCL devices with their numbers, and exit\n"
    "  --device N      search on device N of that list (default: the first GPU, else the\n"
    "                  first device)\n"
    "  --help          print this text and exit\n"
    "  --version       print the version and the commit it was built from, and exit\n"
    "The parameters are described in man varn, this program in man varn-opencl.\n";

[[noreturn]] void usage(const char* program) {
  fatal_printf("Usage: %s %s [KMIN KMAX SHIFT [LINEAR]]\n", program, USAGE_OPTIONS);
}

// A decimal number 0..limit made of digits only; -1 otherwise.
long long parse_count(const char* text, long long limit) {
  if (text == nullptr || *text == '\0') return -1;
  long long value = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return -1;
    value = value * 10 + (*c - '0');
    if (value > limit) return -1;
  }
  return value;
}

// Tuning of the batches from the environment (tests force overflows and failures with it).
device::DeviceSearchSettings settings_from_environment() {
  device::DeviceSearchSettings settings;
  if (const char* text = std::getenv("VARN_OPENCL_BATCH_BLOCKS")) {
    const long long blocks = parse_count(text, 1 << 16);
    if (blocks < 1) fatal_printf("varn-opencl: VARN_OPENCL_BATCH_BLOCKS must be a number from 1 to %d.\n", 1 << 16);
    settings.blocks_per_batch = static_cast<int>(blocks);
  }
  if (const char* text = std::getenv("VARN_OPENCL_SURVIVOR_CAPACITY")) {
    const long long records = parse_count(text, 0xffffffffLL);
    if (records < 1) fatal("varn-opencl: VARN_OPENCL_SURVIVOR_CAPACITY must be a number from 1 to 4294967295.\n");
    settings.initial_capacity = static_cast<std::uint32_t>(records);
  }
  return settings;
}

// The device search of one K: its passes and its batches of survivors, handed to the sink.
class DeviceKSearch final : public KSearch {
 public:
  explicit DeviceKSearch(device::DeviceSearch& device) : device_(device) {}
  void search(std::int32_t K, std::int32_t SHIFT, std::int32_t ITER, SearchSink& sink) override {
    Forward forward{sink, K};
    device_.search(K, SHIFT, ITER, forward);
  }

 private:
  struct Forward final : device::DeviceConsumer {
    Forward(SearchSink& sink, std::int32_t K) : sink(sink), K(K) {}
    Visit pass(std::int32_t K, std::int32_t ITER) override {
      sink.pass_start(K, ITER);
      return Visit::examine;
    }
    Visit candidates(const device::DeviceCandidate* first, std::size_t count, std::int64_t STEP) override {
      if (count == 0) return Visit::examine;
      n.resize(count);
      for (std::size_t i = 0; i < count; ++i) n[i] = first[i].n;
      sink.survivors(n.data(), static_cast<std::int32_t>(count), STEP, K);
      return Visit::examine;
    }
    SearchSink& sink;
    const std::int32_t K;
    std::vector<std::int64_t> n;
  };
  device::DeviceSearch& device_;
};

// varn's sink, with the survivors' scans on the pool and what they found reported in order.
class PoolSink final : public CheckpointSink {
 public:
  PoolSink(const Run& run, ResultsFile& results_file, ScanPool& pool)
      : CheckpointSink(run, results_file), pool_(pool) {}
  void survivors(const std::int64_t* n, std::int32_t count, std::int64_t STEP,
                 std::int32_t K) override {
    outcomes_.resize(static_cast<std::size_t>(count));
    pool_.scan(n, outcomes_.size(), STEP, K, outcomes_.data());
    for (std::size_t i = 0; i < outcomes_.size(); ++i) {
      const ScanOutcome& o = outcomes_[i];
      if (o.kind == ScanOutcome::report) report_progression(o.count, K, o.first, results_file_);
      if (o.kind == ScanOutcome::out_of_range) extend_progression(n[i], STEP, K, results_file_);  // exits
    }
  }

 private:
  ScanPool& pool_;
  std::vector<ScanOutcome> outcomes_;
};

}  // namespace
}  // namespace varn

int main(int argc, char** argv) {
  using namespace varn;
  const char* program = argc > 0 && argv[0] != nullptr ? argv[0] : "varn-opencl";
  bool list = false;
  int device_index = -1;
  int first_positional = 1;
  while (first_positional < argc && std::strncmp(argv[first_positional], "--", 2) == 0) {
    const char* option = argv[first_positional];
    if (std::strcmp(option, "--help") == 0) {
      std::fputs(HELP, stdout);
      return 0;
    }
    if (std::strcmp(option, "--version") == 0) {
      print_version("varn-opencl");
      return 0;
    }
    if (std::strcmp(option, "--list-devices") == 0) {
      list = true;
      first_positional += 1;
    } else if (std::strcmp(option, "--device") == 0) {
      const long long n = first_positional + 1 < argc ? parse_count(argv[first_positional + 1], 1 << 20) : -1;
      if (n < 0) usage(program);
      device_index = static_cast<int>(n);
      first_positional += 2;
    } else {
      usage(program);
    }
  }
  if (list) {
    if (first_positional != argc) usage(program);
    cl_int status = CL_SUCCESS;
    const std::vector<device::DeviceEntry> devices = device::enumerate_devices(&status);
    if (devices.empty())
      fatal_printf("varn-opencl: no OpenCL platform with a device was found (%d, %s).\n", status,
                   device::status_name(status));
    device::print_devices(stdout, devices);
    return 0;
  }
  const device::DeviceSearchSettings settings = settings_from_environment();
  device::Session session;
  device::open_session(device_index, session);
  device::DeviceSearch device_search(session, settings);
  ScanPool pool(pool_threads_beside_caller());

  std::vector<char*> arguments = {argv[0]};
  for (int i = first_positional; i < argc; ++i) arguments.push_back(argv[i]);
  arguments.push_back(nullptr);
  ProgramFace face;
  face.kernel_name = session.description.c_str();
  face.usage_options = USAGE_OPTIONS;
  RunStart start = start_run(static_cast<int>(arguments.size() - 1), arguments.data(), face);
  ResultsFile results_file;
  PoolSink sink{start.run, results_file, pool};
  DeviceKSearch search{device_search};
  run_range(start.run, start.K, start.ITER, search, sink);
  std::fflush(stdout);
  // The OpenCL objects go with the process: a normal exit of every path, as varn's.
  std::exit(0);
}

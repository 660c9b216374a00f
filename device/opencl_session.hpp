// The OpenCL side of the device search: the devices of every platform in one numbered list,
// the choice of one (the first GPU, else the first device), its context, the kernel built
// from the source compiled into the binary, and the one way an OpenCL failure ends the run.
#pragma once

#define CL_TARGET_OPENCL_VERSION 120
#include <CL/cl.h>

#include <cstdio>
#include <string>
#include <vector>

namespace varn::device {

struct DeviceEntry {
  cl_platform_id platform;
  cl_device_id device;
  std::string platform_name, device_name, version;
  bool gpu;
  cl_uint compute_units;
  cl_ulong local_memory, constant_memory;
};

// Every device of every platform, platforms and devices in the order OpenCL lists them.
// Sets *error to the failing status (CL_SUCCESS when the platforms were listed).
std::vector<DeviceEntry> enumerate_devices(cl_int* error);

// One line per device, "N: platform / device (GPU|CPU|other, units, memories)".
void print_devices(std::FILE* out, const std::vector<DeviceEntry>& devices);

// The device a run uses: index into enumerate_devices, or -1 for the first GPU, else the
// first device.
int default_device(const std::vector<DeviceEntry>& devices);

// A context with two in-order queues (two batches in flight) and the built program.
struct Session {
  DeviceEntry entry;
  cl_context context = nullptr;
  cl_command_queue queues[2] = {nullptr, nullptr};
  cl_program program = nullptr;
  std::string description;  // "<kernel> on <platform> / <device>", for the banner
};

// Opens device `index` (-1: the default choice) and builds the kernel source; every failure
// (no platform, no such device, a build error with its log) is one message on standard
// error and exit status 1.
void open_session(int index, Session& session);
// Builds `source` for the session's device; a failure prints the build log and exits 1.
cl_program build_program(const Session& session, const char* source);
void close_session(Session& session);

// Ends the process with "varn-opencl: OpenCL error <status> (<name>) in <what>." unless
// status is CL_SUCCESS.
void check(cl_int status, const char* what);
const char* status_name(cl_int status);

// The name of the device kernel, as the banner shows it.
inline constexpr const char* KERNEL_NAME = "opencl sieve_runs kernel";

}  // namespace varn::device

/*
 * Turns a device number into a ready OpenCL session and takes that session down again. Opening
 * lists the devices of the platforms, picks one by its position in that list, then creates the
 * context, the two queues and the program in that order, since each later object is made from the
 * earlier ones. The list is rebuilt at every opening, so a number holds only as long as the
 * platforms report the same devices in the same order. While listing, a failed query drops a
 * platform or leaves a placeholder, whereas while opening, a failure ends the process with a
 * message.
 */
#include "device/opencl_session.hpp"

#include "device/search_source.hpp"
#include "base/fatal.hpp"

namespace varn::device {
namespace {

// Asks twice: first for the length, then for the bytes. The length OpenCL reports counts the
// terminating NUL, which is stripped so that it does not end up inside the joined description. A
// failed or empty first query gives "?".
std::string platform_text(cl_platform_id platform, cl_platform_info what) {
  size_t size = 0;
  if (clGetPlatformInfo(platform, what, 0, nullptr, &size) != CL_SUCCESS || size == 0) return "?";
  std::string text(size, '\0');
  clGetPlatformInfo(platform, what, size, text.data(), nullptr);
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

std::string device_text(cl_device_id device, cl_device_info what) {
  size_t size = 0;
  if (clGetDeviceInfo(device, what, 0, nullptr, &size) != CL_SUCCESS || size == 0) return "?";
  std::string text(size, '\0');
  clGetDeviceInfo(device, what, size, text.data(), nullptr);
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

// The value starts at zero and the status is not looked at, so a property the device does not
// report reads as 0: no GPU bit, 0 units or 0 bytes. T must have exactly the type OpenCL defines
// for the property, because its size is passed along.
template <class T>
T device_value(cl_device_id device, cl_device_info what) {
  T value{};
  clGetDeviceInfo(device, what, sizeof value, &value, nullptr);
  return value;
}

}  // namespace

const char* status_name(cl_int status) {
  switch (status) {
    case CL_SUCCESS: return "CL_SUCCESS";
    case CL_DEVICE_NOT_FOUND: return "CL_DEVICE_NOT_FOUND";
    case CL_DEVICE_NOT_AVAILABLE: return "CL_DEVICE_NOT_AVAILABLE";
    case CL_COMPILER_NOT_AVAILABLE: return "CL_COMPILER_NOT_AVAILABLE";
    case CL_MEM_OBJECT_ALLOCATION_FAILURE: return "CL_MEM_OBJECT_ALLOCATION_FAILURE";
    case CL_OUT_OF_RESOURCES: return "CL_OUT_OF_RESOURCES";
    case CL_OUT_OF_HOST_MEMORY: return "CL_OUT_OF_HOST_MEMORY";
    case CL_BUILD_PROGRAM_FAILURE: return "CL_BUILD_PROGRAM_FAILURE";
    case CL_INVALID_VALUE: return "CL_INVALID_VALUE";
    case CL_INVALID_DEVICE: return "CL_INVALID_DEVICE";
    case CL_INVALID_CONTEXT: return "CL_INVALID_CONTEXT";
    case CL_INVALID_COMMAND_QUEUE: return "CL_INVALID_COMMAND_QUEUE";
    case CL_INVALID_MEM_OBJECT: return "CL_INVALID_MEM_OBJECT";
    case CL_INVALID_PROGRAM: return "CL_INVALID_PROGRAM";
    case CL_INVALID_KERNEL_NAME: return "CL_INVALID_KERNEL_NAME";
    case CL_INVALID_KERNEL: return "CL_INVALID_KERNEL";
    case CL_INVALID_ARG_INDEX: return "CL_INVALID_ARG_INDEX";
    case CL_INVALID_ARG_VALUE: return "CL_INVALID_ARG_VALUE";
    case CL_INVALID_ARG_SIZE: return "CL_INVALID_ARG_SIZE";
    case CL_INVALID_KERNEL_ARGS: return "CL_INVALID_KERNEL_ARGS";
    case CL_INVALID_WORK_GROUP_SIZE: return "CL_INVALID_WORK_GROUP_SIZE";
    case CL_INVALID_BUFFER_SIZE: return "CL_INVALID_BUFFER_SIZE";
    case CL_INVALID_EVENT: return "CL_INVALID_EVENT";
    case CL_INVALID_OPERATION: return "CL_INVALID_OPERATION";
    case CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST: return "CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST";
    // The ICD loader's own status for finding no registered platform; the core header has no name
    // for it.
    case -1001: return "no ICD platform";
  }
  return "unknown status";
}

void check(cl_int status, const char* what) {
  if (status != CL_SUCCESS)
    fatal_printf("varn-opencl: OpenCL error %d (%s) in %s.\n", status, status_name(status), what);
}

std::vector<DeviceEntry> enumerate_devices(cl_int* error) {
  std::vector<DeviceEntry> devices;
  cl_uint platform_count = 0;
  *error = clGetPlatformIDs(0, nullptr, &platform_count);
  if (*error != CL_SUCCESS) return devices;
  if (platform_count == 0) {
    *error = CL_DEVICE_NOT_FOUND;
    return devices;
  }
  std::vector<cl_platform_id> platforms(platform_count);
  *error = clGetPlatformIDs(platform_count, platforms.data(), nullptr);
  if (*error != CL_SUCCESS) return devices;
  for (cl_platform_id platform : platforms) {
    cl_uint count = 0;
    // A platform without devices answers CL_DEVICE_NOT_FOUND and is passed over without touching
    // *error. The list can therefore be empty while *error is CL_SUCCESS, so callers must test the
    // list itself. Skipped platforms take no numbers: with 2, 0 and 1 devices on three platforms,
    // the last device is number 2.
    if (clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 0, nullptr, &count) != CL_SUCCESS) continue;
    std::vector<cl_device_id> ids(count);
    if (clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, count, ids.data(), nullptr) != CL_SUCCESS)
      continue;
    for (cl_device_id id : ids) {
      // The initializers follow the field order of DeviceEntry. The device type is a bit set that
      // may also carry the default bit, so the GPU bit is masked out rather than compared.
      DeviceEntry e{platform, id, platform_text(platform, CL_PLATFORM_NAME),
                    device_text(id, CL_DEVICE_NAME), device_text(id, CL_DEVICE_VERSION),
                    (device_value<cl_device_type>(id, CL_DEVICE_TYPE) & CL_DEVICE_TYPE_GPU) != 0,
                    device_value<cl_uint>(id, CL_DEVICE_MAX_COMPUTE_UNITS),
                    device_value<cl_ulong>(id, CL_DEVICE_LOCAL_MEM_SIZE),
                    device_value<cl_ulong>(id, CL_DEVICE_MAX_CONSTANT_BUFFER_SIZE)};
      devices.push_back(e);
    }
  }
  return devices;
}

void print_devices(std::FILE* out, const std::vector<DeviceEntry>& devices) {
  for (std::size_t i = 0; i < devices.size(); ++i) {
    const DeviceEntry& e = devices[i];
    // The number printed is the index open_session takes. Sizes are rounded down to whole KiB:
    // 49151 bytes show as 47.
    std::fprintf(out, "%zu: %s / %s (%s, %s, %u compute units, %llu KiB local, %llu KiB constant)\n",
                 i, e.platform_name.c_str(), e.device_name.c_str(), e.gpu ? "GPU" : "not a GPU",
                 e.version.c_str(), e.compute_units,
                 static_cast<unsigned long long>(e.local_memory / 1024),
                 static_cast<unsigned long long>(e.constant_memory / 1024));
  }
}

// For a CPU followed by two GPUs this gives 1, for a lone CPU 0; -1 comes back only for an empty
// list.
int default_device(const std::vector<DeviceEntry>& devices) {
  for (std::size_t i = 0; i < devices.size(); ++i)
    if (devices[i].gpu) return static_cast<int>(i);
  return devices.empty() ? -1 : 0;
}

cl_program build_program(const Session& session, const char* source) {
  cl_int status = CL_SUCCESS;
  cl_program program = clCreateProgramWithSource(session.context, 1, &source, nullptr, &status);
  check(status, "clCreateProgramWithSource");
  // Without a callback the call returns only when the build has finished, so the log can be read
  // right after it. The status does not go through check, which would exit before the log is
  // printed.
  status = clBuildProgram(program, 1, &session.entry.device, "", nullptr, nullptr);
  if (status != CL_SUCCESS) {
    size_t size = 0;
    clGetProgramBuildInfo(program, session.entry.device, CL_PROGRAM_BUILD_LOG, 0, nullptr, &size);
    std::string log(size, '\0');
    if (size != 0)
      clGetProgramBuildInfo(program, session.entry.device, CL_PROGRAM_BUILD_LOG, size, log.data(),
                            nullptr);
    while (!log.empty() && (log.back() == '\0' || log.back() == '\n')) log.pop_back();
    // The log is the compiler's text: written as it stands, never used as a format.
    std::fprintf(stderr, "varn-opencl: the device kernel did not build for %s (error %d, %s). Build log:\n",
                 session.entry.device_name.c_str(), status, status_name(status));
    std::fputs(log.c_str(), stderr);
    fatal("\n");
  }
  return program;
}

void open_session(int index, Session& session) {
  cl_int status = CL_SUCCESS;
  const std::vector<DeviceEntry> devices = enumerate_devices(&status);
  if (devices.empty())
    fatal_printf("varn-opencl: no OpenCL platform with a device was found (%d, %s).\n", status,
                 status_name(status));
  // Any negative index means the default choice. The list is known to be non-empty here, so the
  // result is at least 0 and the cast and the size minus 1 below cannot wrap.
  if (index < 0) index = default_device(devices);
  if (index >= static_cast<int>(devices.size()))
    fatal_printf("varn-opencl: there is no OpenCL device %d (devices 0 to %zu; --list-devices lists them).\n",
                 index, devices.size() - 1);
  session.entry = devices[static_cast<std::size_t>(index)];
  // Pairs of name and value, ended by a zero.
  const cl_context_properties properties[] = {
      CL_CONTEXT_PLATFORM, reinterpret_cast<cl_context_properties>(session.entry.platform), 0};
  session.context =
      clCreateContext(properties, 1, &session.entry.device, nullptr, nullptr, &status);
  check(status, "clCreateContext");
  // Iterates by reference so the handles land in the session; property bits of 0 make each queue
  // run its commands in order.
  for (cl_command_queue& queue : session.queues) {
    queue = clCreateCommandQueue(session.context, session.entry.device, 0, &status);
    check(status, "clCreateCommandQueue");
  }
  session.program = build_program(session, SEARCH_KERNEL_SOURCE);
  session.description = std::string(KERNEL_NAME) + " on " + session.entry.platform_name + " / " +
                        session.entry.device_name;
}

// Releases in the reverse order of creation. The null tests allow a session that was never opened,
// and the reset at the end makes a second call do nothing.
void close_session(Session& session) {
  if (session.program) clReleaseProgram(session.program);
  for (cl_command_queue& queue : session.queues)
    if (queue) clReleaseCommandQueue(queue);
  if (session.context) clReleaseContext(session.context);
  session = Session{};
}

}  // namespace varn::device

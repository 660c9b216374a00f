// The OpenCL session: which device a run takes, and a kernel source that does not build,
// whose build log must reach the user before the process ends with status 1.
#include <gtest/gtest.h>

#include <vector>

#include "device/opencl_session.hpp"

namespace varn::device {
namespace {

DeviceEntry entry(bool gpu) {
  DeviceEntry e{};
  e.gpu = gpu;
  return e;
}

TEST(DeviceChoice, FirstGpuElseFirstDevice) {
  struct Case {
    std::vector<bool> gpus;
    int expected;
  };
  const Case cases[] = {{{}, -1}, {{false}, 0}, {{false, false}, 0}, {{false, true, true}, 1},
                        {{true, false}, 0}, {{false, false, true}, 2}};
  for (const Case& c : cases) {
    std::vector<DeviceEntry> devices;
    for (bool gpu : c.gpus) devices.push_back(entry(gpu));
    EXPECT_EQ(default_device(devices), c.expected) << ::testing::PrintToString(c.gpus);
  }
}

TEST(DeviceSession, KernelThatDoesNotBuildPrintsItsBuildLog) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Session session;
        open_session(-1, session);
        build_program(session, "__kernel void broken(__global uint* out) { out[0] = undeclared_name; }");
      },
      ::testing::ExitedWithCode(1),
      "varn-opencl: the device kernel did not build for .* \\(error -11, CL_BUILD_PROGRAM_FAILURE\\)\\. "
      "Build log:\n(.|\n)*undeclared_name");
}

}  // namespace
}  // namespace varn::device

// Every run of the device tests starts with a new, empty PoCL kernel cache of its own
// (POCL_CACHE_DIR, removed at the end): no test depends on what an earlier run left in a user's
// cache, and the cold path, on which PoCL compiles the kernel, is the one the tests take.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace varn::test {
namespace {

class FreshPoclCache : public ::testing::Environment {
 public:
  void SetUp() override {
    // A death test's child runs this binary again: it keeps its parent's cache, which the
    // parent removes (the child ends without tearing down).
    const char* cache = std::getenv("POCL_CACHE_DIR");
    const char* made = std::getenv(OWNER);
    if (cache != nullptr && made != nullptr && std::string(cache) == made) return;
    std::error_code error;
    std::string pattern = (std::filesystem::temp_directory_path(error) / "varn-pocl-cache-XXXXXX").string();
    if (error || mkdtemp(pattern.data()) == nullptr) {
      GTEST_FAIL() << "cannot make a directory for PoCL's kernel cache from " << pattern;
    }
    directory_ = pattern;
    // Child programs (varn-opencl) inherit it.
    setenv("POCL_CACHE_DIR", directory_.c_str(), 1);
    setenv(OWNER, directory_.c_str(), 1);
  }
  void TearDown() override {
    std::error_code ignored;
    if (!directory_.empty()) std::filesystem::remove_all(directory_, ignored);
  }

 private:
  // Names the cache this binary made, for its children.
  static constexpr const char* OWNER = "VARN_TEST_POCL_CACHE";
  std::string directory_;
};

// Registered before main runs; gtest sets it up before the first test, after the listing that
// test discovery asks for.
[[maybe_unused]] ::testing::Environment* const fresh_pocl_cache =
    ::testing::AddGlobalTestEnvironment(new FreshPoclCache);

}  // namespace
}  // namespace varn::test

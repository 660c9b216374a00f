// A program that loses memory in its own code, as a fault of the project's would: the
// sanitizer build's leak check must still end it with a leak report, the suppressions of the
// third-party libraries in force.
#include <cstdio>
#include <cstdlib>

namespace {

// The only pointer to the block, dropped before the process ends.
int* volatile lost_block = nullptr;

[[gnu::noinline]] void lose_a_block() {
  lost_block = new int[1000];
  lost_block[0] = 1;
  lost_block = nullptr;
}

}  // namespace

int main() {
  lose_a_block();
  const char* options = std::getenv("LSAN_OPTIONS");
  std::printf("LSAN_OPTIONS=%s\n", options ? options : "");
  return 0;
}

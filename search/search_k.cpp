// The per-K search as the programs run it: the loop nest with the registry's kernel, each pass
// start and each survivor handed to the installed sink.
#include "search/search_k.hpp"

#include "search/kernel.hpp"
#include "search/loop_nest.hpp"

namespace varn {
namespace {

void no_pass_start(std::int32_t, std::int32_t, std::int32_t) {}
void no_survivor(std::int64_t, std::int64_t, std::int32_t) {}

SearchSink installed_sink = {no_pass_start, no_survivor};

struct SinkConsumer {
  Visit pass(std::int32_t SHIFT, std::int32_t K, std::int32_t ITER) {
    sink.pass_start(SHIFT, K, ITER);
    return Visit::examine;
  }
  Visit block(const LoopPosition&) { return Visit::examine; }
  Visit run(const LoopPosition&) { return Visit::examine; }
  Visit candidate(const LoopPosition&, std::int64_t n, std::int64_t STEP) {
    sink.survivor(n, STEP, K);
    return Visit::examine;
  }
  SearchSink sink;
  std::int32_t K;
};

}  // namespace

void set_search_sink(const SearchSink& sink) { installed_sink = sink; }

void search_k(std::int32_t K, std::int32_t SHIFT, std::int32_t ITER) {
  SinkConsumer consumer{installed_sink, K};
  search_passes(K, SHIFT, ITER, search_kernel(), consumer);
}

const char* search_kernel_name() { return search_kernel().name; }

}  // namespace varn

#include "device/device_search.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "base/fatal.hpp"
#include "search/per_k.hpp"
#include "search/residue_ok.hpp"

namespace varn::device {
namespace {

constexpr int RUN43 = 43 - SIEVE_TERMS, RUN47 = 47 - SIEVE_TERMS, RUN53 = 53 - SIEVE_TERMS;
constexpr int RUN59 = 59 - SIEVE_TERMS;
// 16 KiB of tables per group of 256 work items: four groups share a GPU's 64 KiB of local
// memory. A device that cannot run groups this large for this kernel gets the largest power
// of two it can.
constexpr std::size_t LOCAL_SIZE = 256;

// The device's FilterPrime and RunOffsets, word for word.
struct FilterPrime {
  std::uint32_t p, m, w0, w1, w2, s, offset, unused;
};
struct RunOffsets {
  std::uint64_t off43[RUN43], off47[RUN47], off53[RUN53], inc59;
};
static_assert(sizeof(FilterPrime) == 32 && sizeof(RunOffsets) == 8 * (RUN43 + RUN47 + RUN53 + 1));

// Words of the bit string of p: bits 0 .. p + 62 are read, by pairs of words from word
// t/32 for t <= p + 31, so one word beyond (p + 62)/32.
std::uint32_t bit_string_words(std::int32_t p) { return static_cast<std::uint32_t>((p + 62) / 32 + 2); }

std::int64_t positive_mod(std::int64_t a, std::int64_t p) {
  const std::int64_t r = a % p;
  return r < 0 ? r + p : r;
}

// The verdict of residue r of a candidate modulo prime p, as the nest's tests give it.
bool residue_passes(std::int32_t p, std::int32_t r) {
  if (p <= 23) return r != 0;  // p divides STEP: every term has the candidate's residue
  return residue_ok(sieve_index(p))[r] != 0;
}

// An OpenCL status check that names the call.
#define VARN_CL(call) check((call), #call)

}  // namespace

std::vector<std::int32_t> filter_prime_order() {
  // 24/p for a sieve prime against 1/q for q = 7..23: q goes before the first p > 24q.
  std::vector<std::int32_t> order;
  const std::int32_t small[] = {7, 11, 13, 17, 19, 23};
  std::size_t next_small = 0;
  for (std::int32_t p : SIEVE_PRIMES) {
    while (next_small < 6 && p > 24 * small[next_small]) order.push_back(small[next_small++]);
    order.push_back(p);
  }
  while (next_small < 6) order.push_back(small[next_small++]);
  return order;
}

std::vector<FilterModulus> filter_moduli() {
  const std::vector<std::int32_t> order = filter_prime_order();
  std::vector<FilterModulus> moduli;
  std::size_t i = 0;
  for (; i + 1 < order.size() && i < PAIRED_PRIMES; i += 2)
    moduli.push_back({order[i] * order[i + 1], order[i], order[i + 1]});
  for (; i < order.size(); ++i) moduli.push_back({order[i], order[i], 0});
  return moduli;
}

DeviceSearch::DeviceSearch(Session& session, DeviceSearchSettings settings)
    : session_(session), settings_(settings), capacity_(std::max<std::uint32_t>(1, settings.initial_capacity)),
      moduli_(filter_moduli()) {
  for (const FilterModulus& f : moduli_) {
    // The kernel's residue sum a*w0 + b*w1 + c*w2 + s (limbs below 2^16, weights below M)
    // must stay below 2^32.
    if (3 * std::uint64_t{0xffff} * static_cast<std::uint64_t>(f.modulus - 1) + static_cast<std::uint64_t>(f.modulus) >
        0xffffffffULL)
      fatal_printf("varn-opencl: filter modulus %d is too large for 32-bit residues.\n", f.modulus);
    bit_words_ += bit_string_words(f.modulus);
  }
  cl_int status = CL_SUCCESS;
  primes_ = clCreateBuffer(session_.context, CL_MEM_READ_ONLY, sizeof(FilterPrime) * moduli_.size(),
                           nullptr, &status);
  check(status, "clCreateBuffer (filter primes)");
  bits_ = clCreateBuffer(session_.context, CL_MEM_READ_ONLY, 4 * bit_words_, nullptr, &status);
  check(status, "clCreateBuffer (bit strings)");
  offsets_ = clCreateBuffer(session_.context, CL_MEM_READ_ONLY, sizeof(RunOffsets), nullptr, &status);
  check(status, "clCreateBuffer (run offsets)");
  const std::size_t blocks = static_cast<std::size_t>(std::max(1, settings_.blocks_per_batch));
  const std::size_t local_bytes = sizeof(FilterPrime) * moduli_.size() + 4 * std::size_t{bit_words_};
  if (local_bytes > session_.entry.local_memory)
    fatal_printf("varn-opencl: the device kernel needs %zu bytes of local memory; %s has %llu.\n",
                 local_bytes, session_.entry.device_name.c_str(),
                 static_cast<unsigned long long>(session_.entry.local_memory));
  for (int i = 0; i < 2; ++i) {
    Slot& slot = slots_[i];
    slot.queue = session_.queues[i];
    slot.kernel = clCreateKernel(session_.program, "sieve_runs", &status);
    check(status, "clCreateKernel");
    std::size_t largest = 0;
    VARN_CL(clGetKernelWorkGroupInfo(slot.kernel, session_.entry.device, CL_KERNEL_WORK_GROUP_SIZE,
                                     sizeof largest, &largest, nullptr));
    local_size_ = LOCAL_SIZE;
    while (local_size_ > 1 && local_size_ > largest) local_size_ /= 2;
    slot.start43 = clCreateBuffer(session_.context, CL_MEM_READ_ONLY, 8 * blocks, nullptr, &status);
    check(status, "clCreateBuffer (start values)");
    slot.counter = clCreateBuffer(session_.context, CL_MEM_READ_WRITE, 8, nullptr, &status);
    check(status, "clCreateBuffer (survivor counter)");
    slot.start43_host.assign(blocks, 0);
  }
}

DeviceSearch::~DeviceSearch() {
  for (Slot& slot : slots_) {
    if (slot.busy) clFinish(slot.queue);
    if (slot.done) clReleaseEvent(slot.done);
    for (cl_mem m : {slot.start43, slot.counter, slot.out})
      if (m) clReleaseMemObject(m);
    if (slot.kernel) clReleaseKernel(slot.kernel);
  }
  for (cl_mem m : {primes_, bits_, offsets_})
    if (m) clReleaseMemObject(m);
}

void DeviceSearch::ensure_out_capacity(Slot& slot, std::uint32_t records) {
  if (slot.out != nullptr && slot.out_capacity >= records) return;
  if (slot.out) clReleaseMemObject(slot.out);
  cl_int status = CL_SUCCESS;
  slot.out = clCreateBuffer(session_.context, CL_MEM_WRITE_ONLY, std::size_t{16} * records, nullptr,
                            &status);
  check(status, "clCreateBuffer (survivor records)");
  slot.out_capacity = records;
}

void DeviceSearch::upload_tables(std::int32_t SHIFT) {
  std::vector<FilterPrime> primes(moduli_.size());
  std::vector<std::uint32_t> bits(bit_words_, 0);
  std::uint32_t offset = 0;
  for (std::size_t i = 0; i < moduli_.size(); ++i) {
    const std::int64_t M = moduli_[i].modulus;
    const std::int64_t c = CRT_MOD % M;
    std::int64_t u = 1;
    while (c * u % M != 1) ++u;  // C^-1 mod M; no factor of M divides CRT_MOD
    FilterPrime& f = primes[i];
    f.p = static_cast<std::uint32_t>(M);
    f.m = static_cast<std::uint32_t>(0xffffffffu / static_cast<std::uint32_t>(M));
    f.w0 = static_cast<std::uint32_t>(u);
    f.w1 = static_cast<std::uint32_t>((65536 * u) % M);
    f.w2 = static_cast<std::uint32_t>(((std::int64_t{1} << 32) % M) * u % M);
    f.s = static_cast<std::uint32_t>(positive_mod(SHIFT, M));
    f.offset = offset;
    f.unused = 0;
    const std::uint32_t words = bit_string_words(static_cast<std::int32_t>(M));
    for (std::uint32_t t = 0; t < 32 * words; ++t) {
      // The candidate's residue modulo M at bit t, then its verdict for each prime of M.
      const std::int64_t r = (t % M) * c % M;
      bool passes = residue_passes(moduli_[i].p, static_cast<std::int32_t>(r % moduli_[i].p));
      if (moduli_[i].q != 0)
        passes = passes && residue_passes(moduli_[i].q, static_cast<std::int32_t>(r % moduli_[i].q));
      if (passes) bits[offset + t / 32] |= std::uint32_t{1} << (t % 32);
    }
    offset += words;
  }
  RunOffsets offsets{};
  for (int i = 0; i < RUN43; ++i) offsets.off43[i] = static_cast<std::uint64_t>(off43_[i]);
  for (int i = 0; i < RUN47; ++i) offsets.off47[i] = static_cast<std::uint64_t>(off47_[i]);
  for (int i = 0; i < RUN53; ++i) offsets.off53[i] = static_cast<std::uint64_t>(off53_[i]);
  offsets.inc59 = static_cast<std::uint64_t>(v_.INC59);
  cl_command_queue q = session_.queues[0];
  VARN_CL(clEnqueueWriteBuffer(q, primes_, CL_TRUE, 0, sizeof(FilterPrime) * primes.size(),
                               primes.data(), 0, nullptr, nullptr));
  VARN_CL(clEnqueueWriteBuffer(q, bits_, CL_TRUE, 0, 4 * bits.size(), bits.data(), 0, nullptr, nullptr));
  VARN_CL(clEnqueueWriteBuffer(q, offsets_, CL_TRUE, 0, sizeof offsets, &offsets, 0, nullptr, nullptr));
}

void DeviceSearch::launch(Slot& slot, std::size_t index) {
  const Batch& batch = batches_[index];
  for (std::size_t i = 0; i < batch.block_count; ++i)
    slot.start43_host[i] = static_cast<std::uint64_t>(block_start43_[batch.first_block + i]);
  const cl_uint run_count = static_cast<cl_uint>(batch.block_count * RUNS_PER_BLOCK);
  const cl_uint prime_count = static_cast<cl_uint>(moduli_.size());
  ensure_out_capacity(slot, capacity_);  // at the first batch, or larger after an overflow
  const cl_uint capacity = slot.out_capacity;
  slot.counter_host[0] = slot.counter_host[1] = 0;
  VARN_CL(clEnqueueWriteBuffer(slot.queue, slot.start43, CL_FALSE, 0, 8 * batch.block_count,
                               slot.start43_host.data(), 0, nullptr, nullptr));
  VARN_CL(clEnqueueWriteBuffer(slot.queue, slot.counter, CL_FALSE, 0, 8, slot.counter_host, 0,
                               nullptr, nullptr));
  cl_kernel k = slot.kernel;
  VARN_CL(clSetKernelArg(k, 0, sizeof(cl_mem), &primes_));
  VARN_CL(clSetKernelArg(k, 1, sizeof(cl_uint), &prime_count));
  VARN_CL(clSetKernelArg(k, 2, sizeof(cl_mem), &bits_));
  VARN_CL(clSetKernelArg(k, 3, sizeof(cl_uint), &bit_words_));
  VARN_CL(clSetKernelArg(k, 4, sizeof(cl_mem), &offsets_));
  VARN_CL(clSetKernelArg(k, 5, sizeof(cl_mem), &slot.start43));
  VARN_CL(clSetKernelArg(k, 6, sizeof(cl_uint), &run_count));
  VARN_CL(clSetKernelArg(k, 7, sizeof(cl_mem), &slot.counter));
  VARN_CL(clSetKernelArg(k, 8, sizeof(cl_mem), &slot.out));
  VARN_CL(clSetKernelArg(k, 9, sizeof(cl_uint), &capacity));
  VARN_CL(clSetKernelArg(k, 10, sizeof(FilterPrime) * moduli_.size(), nullptr));
  VARN_CL(clSetKernelArg(k, 11, 4 * std::size_t{bit_words_}, nullptr));
  const std::size_t local = local_size_;
  const std::size_t global = (run_count + local - 1) / local * local;
  VARN_CL(clEnqueueNDRangeKernel(slot.queue, k, 1, nullptr, &global, &local, 0, nullptr, nullptr));
  if (slot.done) clReleaseEvent(slot.done);
  slot.done = nullptr;
  VARN_CL(clEnqueueReadBuffer(slot.queue, slot.counter, CL_FALSE, 0, 8, slot.counter_host, 0,
                              nullptr, &slot.done));
  VARN_CL(clFlush(slot.queue));
  slot.batch = index;
  slot.busy = true;
  ++stats_.batches;
  stats_.start_values += std::uint64_t{run_count} * RUN59;
}

void DeviceSearch::collect(Slot& slot) {
  for (;;) {
    VARN_CL(clWaitForEvents(1, &slot.done));
    cl_int run_status = CL_SUCCESS;
    VARN_CL(clGetEventInfo(slot.done, CL_EVENT_COMMAND_EXECUTION_STATUS, sizeof run_status,
                           &run_status, nullptr));
    check(run_status < 0 ? run_status : CL_SUCCESS, "the device search kernel");
    const std::uint32_t count = slot.counter_host[0];
    if (slot.counter_host[1] == 0 && count <= slot.out_capacity) {
      slot.records.resize(std::size_t{4} * count);
      if (count != 0)
        VARN_CL(clEnqueueReadBuffer(slot.queue, slot.out, CL_TRUE, 0, std::size_t{16} * count,
                                    slot.records.data(), 0, nullptr, nullptr));
      slot.busy = false;
      stats_.survivor_records += count;
      return;
    }
    // Overflow: every survivor was counted, so room for all of them makes the rerun complete.
    capacity_ = std::max(capacity_, count + count / 4);
    ++stats_.reruns;
    --stats_.batches;
    stats_.start_values -= std::uint64_t{batches_[slot.batch].block_count} * RUNS_PER_BLOCK * RUN59;
    launch(slot, slot.batch);
  }
}

void DeviceSearch::expand(const Slot& slot, std::int32_t SHIFT, std::vector<DeviceCandidate>& out) const {
  const Batch& batch = batches_[slot.batch];
  const std::size_t count = slot.records.size() / 4;
  // Records in the nest's order: run (block, c43, c47, c53) first, then c59.
  std::vector<std::pair<std::uint64_t, std::size_t>> keys(count);
  for (std::size_t i = 0; i < count; ++i)
    keys[i] = {std::uint64_t{slot.records[4 * i]} * RUN59 + slot.records[4 * i + 1], i};
  std::sort(keys.begin(), keys.end());
  out.clear();
  for (const auto& key : keys) {
    const std::uint32_t* r = &slot.records[4 * key.second];
    const std::uint32_t id = r[0], c59 = r[1];
    const std::uint32_t block = id / RUNS_PER_BLOCK, run = id % RUNS_PER_BLOCK;
    LoopPosition q = blocks_[batch.first_block + block];
    q.c43 = static_cast<std::int32_t>(run / (RUN47 * RUN53));
    q.c47 = static_cast<std::int32_t>(run / RUN53 % RUN47);
    q.c53 = static_cast<std::int32_t>(run % RUN53);
    q.c59 = static_cast<std::int32_t>(c59);
    // start59 as the nest steps it: every stepped value is the reduced sum.
    const std::int64_t start53 =
        (block_start43_[batch.first_block + block] + off43_[q.c43] + off47_[q.c47] + off53_[q.c53]) %
        CRT_MOD;
    const std::int64_t start59 = (start53 + q.c59 * v_.INC59) % CRT_MOD;
    std::uint64_t mask = std::uint64_t{r[3]} << 32 | r[2];
    while (mask != 0) {
      const int j = __builtin_ctzll(mask);
      mask &= mask - 1;
      q.j = j;
      out.push_back({q, start59 + static_cast<std::int64_t>(SHIFT + j) * CRT_MOD});
    }
  }
}

void DeviceSearch::search(std::int32_t K, std::int32_t SHIFT, std::int32_t ITER,
                          DeviceConsumer& consumer) {
  v_ = prepare_k(K);
  build_residue_ok(v_.STEP);
  for (int i = 0; i < RUN43; ++i) off43_[i] = i * v_.INC43 % CRT_MOD;
  for (int i = 0; i < RUN47; ++i) off47_[i] = i * v_.INC47 % CRT_MOD;
  for (int i = 0; i < RUN53; ++i) off53_[i] = i * v_.INC53 % CRT_MOD;
  if (ITER >= ITER_COUNT) return;
  upload_tables(SHIFT);

  // The kept blocks of passes ITER..6 in the nest's order, cut into batches within a pass.
  blocks_.clear();
  block_start43_.clear();
  batches_.clear();
  const std::size_t per_batch = static_cast<std::size_t>(std::max(1, settings_.blocks_per_batch));
  for (std::int32_t iter = ITER; iter < ITER_COUNT; ++iter) {
    std::size_t pass_first = blocks_.size();
    for (std::int32_t c37 = 0; c37 < 37 - SIEVE_TERMS; ++c37)
      for (std::int32_t c41 = 0; c41 < 41 - SIEVE_TERMS; ++c41) {
        if (!keeps_pair(iter, c37, c41)) continue;
        for (std::int32_t c3 = 0; c3 < 2; ++c3)
          for (std::int32_t c5 = 0; c5 < 4; ++c5) {
            const LoopPosition q{iter, c37, c41, c3, c5, 0, 0, 0, 0, 0};
            if (!consumer.wants_block(q)) continue;
            blocks_.push_back(q);
            block_start43_.push_back((v_.START_BASE + iter * v_.INC31 + c37 * v_.INC37 +
                                      c41 * v_.INC41 + c3 * UNIT3 + c5 * UNIT5) %
                                     CRT_MOD);
          }
      }
    bool opens = true;
    for (std::size_t b = pass_first; b < blocks_.size(); b += per_batch) {
      batches_.push_back({b, std::min(per_batch, blocks_.size() - b), iter, opens});
      opens = false;
    }
    if (pass_first == blocks_.size()) batches_.push_back({pass_first, 0, iter, true});  // a pass with no block
  }

  std::vector<DeviceCandidate> candidates;
  std::size_t next = 0;  // the next batch to launch
  // Empty batches (passes without a block) need no device work, so they are handled inline.
  std::size_t in_order = 0;  // the next batch whose results go to the consumer
  auto launch_ahead = [&]() {
    for (Slot& slot : slots_) {
      if (slot.busy) continue;
      while (next < batches_.size() && batches_[next].block_count == 0) ++next;
      if (next >= batches_.size()) return;
      launch(slot, next++);
    }
  };
  // The first checkpoint comes before any device work; later passes begin on the device
  // while the host still reports the previous pass, and their checkpoints follow its last
  // survivor.
  bool stopped = false;
  if (consumer.pass(K, batches_[0].ITER) == Visit::stop) return;  // batch 0 opens a pass
  launch_ahead();
  for (; in_order < batches_.size() && !stopped; ++in_order) {
    const Batch& batch = batches_[in_order];
    if (batch.opens_pass && in_order != 0) {
      const Visit pass = consumer.pass(K, batch.ITER);
      if (pass == Visit::stop) break;
    }
    if (batch.block_count == 0) continue;
    Slot* slot = nullptr;
    for (Slot& s : slots_)
      if (s.busy && s.batch == in_order) slot = &s;
    const auto waiting = std::chrono::steady_clock::now();
    collect(*slot);
    const auto working = std::chrono::steady_clock::now();
    expand(*slot, SHIFT, candidates);
    launch_ahead();  // the device goes on with the next batches while the host works
    if (consumer.candidates(candidates.data(), candidates.size(), v_.STEP) == Visit::stop) stopped = true;
    const auto done = std::chrono::steady_clock::now();
    stats_.wait_seconds += std::chrono::duration<double>(working - waiting).count();
    stats_.host_seconds += std::chrono::duration<double>(done - working).count();
  }
  for (Slot& slot : slots_)
    if (slot.busy) {
      VARN_CL(clFinish(slot.queue));
      slot.busy = false;
    }
}

}  // namespace varn::device

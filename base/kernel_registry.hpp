// One registry shape for every family of interchangeable kernels (the sieve kernels, the
// probable-prime tests): a table of {name, available on this CPU, entry}, slowest first. The
// program runs the last available row unless a test or a benchmark chose another.
#pragma once

#include <cstring>
#include <span>

namespace varn {

template <class Entry>
struct KernelRow {
  const char* name;        // as the banner shows it
  bool (*available)();     // from the CPU flags; a row that is false here is never run
  Entry entry;
};

// The choice within one table, made at the first question and changed only by force().
template <class Entry>
class KernelChoice {
 public:
  explicit KernelChoice(std::span<const KernelRow<Entry>> rows) : rows_(rows) {
    for (const KernelRow<Entry>& row : rows_)
      if (row.available()) chosen_ = &row;
  }
  std::span<const KernelRow<Entry>> rows() const { return rows_; }
  const KernelRow<Entry>& chosen() const { return *chosen_; }
  // For tests and benchmarks: false, and nothing changed, for a row that is not available.
  bool force(const KernelRow<Entry>& row) {
    if (!row.available()) return false;
    chosen_ = &row;
    return true;
  }
  // The row of that name, or null.
  const KernelRow<Entry>* find(const char* name) const {
    for (const KernelRow<Entry>& row : rows_)
      if (std::strcmp(row.name, name) == 0) return &row;
    return nullptr;
  }

 private:
  std::span<const KernelRow<Entry>> rows_;
  const KernelRow<Entry>* chosen_ = nullptr;  // the first row of every table runs anywhere
};

inline bool runs_anywhere() { return true; }

}  // namespace varn

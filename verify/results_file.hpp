// The results file "SOL-VARN.txt" of one run, a value that the program's top owns: the
// confirmation appends the records to it, the checkpoint writer flushes and syncs it.
#pragma once

#include <cstdio>

namespace varn {

// Not opened until the first solution, then open, for appending, until the run ends.
class ResultsFile {
 public:
  ResultsFile() = default;
  ResultsFile(const ResultsFile&) = delete;
  ResultsFile& operator=(const ResultsFile&) = delete;
  // The run has synced everything at its last checkpoint; a close at the end loses nothing.
  ~ResultsFile() { close(); }

  // Null until the file is opened.
  std::FILE* stream() const { return stream_; }
  // Opens "SOL-VARN.txt" for appending unless it is open already; false when it cannot be
  // opened. A file whose last record was cut short gets a line end first.
  bool open();
  // Takes over a stream that the program opened itself (varn-boinc's output).
  void adopt(std::FILE* stream) { stream_ = stream; }
  // Flushes the stream and syncs the file when open: everything written is then on disk.
  // False when either fails; true when nothing is open.
  bool sync() const;
  // Closes the stream when open; false when the close reports an error.
  bool close();

 private:
  std::FILE* stream_ = nullptr;
};

}  // namespace varn

// Opening "SOL-VARN.txt" for appending: a regular file only, after a record that a crash cut
// short.
#include "verify/results_file.hpp"

#include "base/constants.hpp"
#include "base/platform.hpp"

namespace varn {
namespace {

// Whether the file's last byte is not a line end: a record cut short when a disk filled up
// or the machine went down. Nothing else of the earlier contents is read.
bool ends_inside_a_record(int descriptor, std::int64_t size) {
  char last = '\n';
  return size > 0 && read_at(descriptor, size - 1, &last, 1) && last != '\n';
}

}  // namespace

// The results file is opened without blocking and used only when it is a regular file: a FIFO
// under its name would hold the search for ever at its first solution (and a device or
// directory is no results file). A link to a regular file is followed, so that a results file
// kept elsewhere on purpose receives the records. Appending to a cut-short record would glue
// the next record to it; a line end first keeps the damage to that one line and every record
// of this run whole.
bool ResultsFile::sync() const {
  return stream_ == nullptr || (std::fflush(stream_) == 0 && sync_file(stream_descriptor(stream_)));
}

bool ResultsFile::open() {
  if (stream_ != nullptr) return true;
  constexpr int FLAGS = O_APPEND | O_CREAT;
  RegularFile opened = open_regular_file(RESULTS_FILE, O_RDWR | FLAGS, 0666);
  // A file that may be appended to but not read: its last byte stays unknown.
  const bool readable = opened.status == OpenStatus::opened;
  if (opened.status == OpenStatus::cannot_open) opened = open_regular_file(RESULTS_FILE, O_WRONLY | FLAGS, 0666);
  if (opened.status != OpenStatus::opened) return false;
  const bool cut_short = readable && ends_inside_a_record(opened.descriptor, opened.size);
  stream_ = open_stream(opened.descriptor, "a");
  if (stream_ == nullptr) {
    close_file(opened.descriptor);
    return false;
  }
  if (cut_short) std::fputc('\n', stream_);
  return true;
}

bool ResultsFile::close() {
  if (stream_ == nullptr) return true;
  const bool closed = std::fclose(stream_) == 0;
  stream_ = nullptr;
  return closed;
}

}  // namespace varn

// The bounded whole-file read behind the parameter and state readers: one static buffer, one
// extra byte asked for so that a file longer than the buffer is recognised as such.
#include "driver/text_file.hpp"

#include "base/platform.hpp"

namespace varn {

namespace {
char text_buffer[TEXT_FILE_CAPACITY + 1];
}  // namespace

TextFile read_text_file(const char* file_name) {
  TextFile file;
  const RegularFile opened = open_regular_file(file_name, O_RDONLY);
  if (opened.status == OpenStatus::cannot_open) return file;
  if (opened.status == OpenStatus::not_regular) {
    file.status = TextFileStatus::not_regular;
    return file;
  }
  const int descriptor = opened.descriptor;
  std::size_t length = 0;
  bool failed = false;
  while (length < sizeof text_buffer) {
    const long got = read_some(descriptor, text_buffer + length, sizeof text_buffer - length);
    if (got > 0) {
      length += static_cast<std::size_t>(got);
    } else {
      failed = got < 0;
      break;
    }
  }
  close_file(descriptor);
  file.status = failed ? TextFileStatus::read_error : TextFileStatus::read;
  file.text = text_buffer;
  file.truncated = length > TEXT_FILE_CAPACITY;
  file.length = file.truncated ? TEXT_FILE_CAPACITY : length;
  return file;
}

}  // namespace varn

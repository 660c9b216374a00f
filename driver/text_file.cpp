// The bounded whole-file read behind the parameter and state readers: one static buffer, one
// extra byte asked for so that a file longer than the buffer is recognised as such.
#include "driver/text_file.hpp"

#include <cstdio>

namespace varn {

namespace {
char text_buffer[TEXT_FILE_CAPACITY + 1];
}  // namespace

TextFile read_text_file(const char* file_name) {
  TextFile file;
  std::FILE* stream = std::fopen(file_name, "r");
  if (stream == nullptr) return file;
  const std::size_t length = std::fread(text_buffer, 1, sizeof text_buffer, stream);
  const bool failed = std::ferror(stream) != 0;
  std::fclose(stream);
  file.status = failed ? TextFileStatus::read_error : TextFileStatus::read;
  file.text = text_buffer;
  file.truncated = length > TEXT_FILE_CAPACITY;
  file.length = file.truncated ? TEXT_FILE_CAPACITY : length;
  return file;
}

}  // namespace varn

// Reading a small text file whole into a static buffer, so that the parameter and state readers
// can parse it as in-memory text; a file longer than the buffer is read only up to its size.
#pragma once

#include <cstddef>

namespace varn {

// Larger than any parameter or state file needs by three orders of magnitude.
inline constexpr std::size_t TEXT_FILE_CAPACITY = 65536;

enum class TextFileStatus {
  read,
  cannot_open,
  not_regular,  // opened, but a FIFO, directory or device: nothing is read from it
  read_error,
};

struct TextFile {
  TextFileStatus status = TextFileStatus::cannot_open;
  const char* text = nullptr;  // the buffer; valid until the next read_text_file
  std::size_t length = 0;
  bool truncated = false;  // the file holds more than TEXT_FILE_CAPACITY bytes
};

// Opens without blocking (a FIFO would otherwise wait for a writer for ever) and reads only
// from a regular file.
TextFile read_text_file(const char* file_name);

}  // namespace varn

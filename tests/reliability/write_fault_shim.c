/* An LD_PRELOAD library that makes one file operation of the program fail, to walk the error
 * paths of the state and results files on demand. Streams and descriptors are tracked by the
 * base name they were opened with, so a fault names a file rather than a pointer or a number.
 *
 * VARN_FAULT="CALL:NAME[:N]"  CALL is fopen, fprintf, fflush, fclose, fsync, rename or open
 *     (a stream made with fdopen is named after its descriptor's open);
 *     NAME the base name of the file (the source of a rename, "." for the working directory);
 *     the N-th matching call (default 1) and every later one fail, as a failed disk stays failed.
 * VARN_FAULT_ACTION=kill  instead of failing, the process kills itself with SIGKILL just before
 *     that call, to stop it at an exact step of a checkpoint.
 * VARN_FAULT_LOG=PATH  each injected fault appends "CALL NAME COUNT" to PATH, so a test can
 *     tell that its fault was reached. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#define TRACKED 64
#define NAME_SIZE 256

struct tracked_stream {
  FILE* stream;
  char name[NAME_SIZE];
};
struct tracked_descriptor {
  int descriptor;
  char name[NAME_SIZE];
};

static struct tracked_stream streams[TRACKED];
static struct tracked_descriptor descriptors[TRACKED];

static char fault_call[32];
static char fault_name[NAME_SIZE];
static long fault_from = 1;
static long fault_count; /* matching calls seen so far */
static int fault_parsed;

static void* next_symbol(const char* name) {
  void* symbol = dlsym(RTLD_NEXT, name);
  if (symbol == NULL) abort();
  return symbol;
}

static void parse_fault(void) {
  if (fault_parsed) return;
  fault_parsed = 1;
  const char* setting = getenv("VARN_FAULT");
  if (setting == NULL) return;
  const char* colon = strchr(setting, ':');
  if (colon == NULL || (size_t)(colon - setting) >= sizeof fault_call) return;
  memcpy(fault_call, setting, (size_t)(colon - setting));
  const char* name = colon + 1;
  const char* second = strchr(name, ':');
  size_t length = second != NULL ? (size_t)(second - name) : strlen(name);
  if (length >= sizeof fault_name) return;
  memcpy(fault_name, name, length);
  if (second != NULL) fault_from = atol(second + 1);
}

static const char* base_name(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash != NULL && slash[1] != '\0' ? slash + 1 : path;
}

static void log_fault(const char* call, const char* name) {
  const char* path = getenv("VARN_FAULT_LOG");
  if (path == NULL) return;
  int (*real_open)(const char*, int, ...) = next_symbol("open");
  int log = real_open(path, O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (log < 0) return;
  char line[NAME_SIZE + 64];
  int length = snprintf(line, sizeof line, "%s %s %ld\n", call, name, fault_count);
  if (length > 0 && write(log, line, (size_t)length) < 0) { /* nothing to do about it */ }
  close(log);
}

/* Whether this call of `call` on the file `name` is to fail; counts the matching calls. */
static int should_fail(const char* call, const char* name) {
  parse_fault();
  if (name == NULL || strcmp(call, fault_call) != 0 || strcmp(name, fault_name) != 0) return 0;
  ++fault_count;
  if (fault_count < fault_from) return 0;
  log_fault(call, name);
  const char* action = getenv("VARN_FAULT_ACTION");
  if (action != NULL && strcmp(action, "kill") == 0) raise(SIGKILL);
  return 1;
}

static const char* stream_name(FILE* stream) {
  for (int i = 0; i < TRACKED; ++i)
    if (streams[i].stream == stream && stream != NULL) return streams[i].name;
  return NULL;
}

static void track_stream(FILE* stream, const char* path) {
  for (int i = 0; i < TRACKED; ++i)
    if (streams[i].stream == NULL) {
      streams[i].stream = stream;
      snprintf(streams[i].name, NAME_SIZE, "%s", base_name(path));
      return;
    }
}

static void forget_stream(FILE* stream) {
  for (int i = 0; i < TRACKED; ++i)
    if (streams[i].stream == stream) streams[i].stream = NULL;
}

static const char* descriptor_name(int descriptor) {
  for (int i = 0; i < TRACKED; ++i)
    if (streams[i].stream != NULL && fileno(streams[i].stream) == descriptor) return streams[i].name;
  for (int i = 0; i < TRACKED; ++i)
    if (descriptors[i].descriptor == descriptor && descriptor > 0) return descriptors[i].name;
  return NULL;
}

static void track_descriptor(int descriptor, const char* path) {
  for (int i = 0; i < TRACKED; ++i)
    if (descriptors[i].descriptor == descriptor || descriptors[i].descriptor <= 0) {
      descriptors[i].descriptor = descriptor;
      snprintf(descriptors[i].name, NAME_SIZE, "%s", base_name(path));
      return;
    }
}

static FILE* open_stream(const char* symbol, const char* path, const char* mode) {
  FILE* (*real)(const char*, const char*) = next_symbol(symbol);
  if (should_fail("fopen", base_name(path))) {
    errno = ENOSPC;
    return NULL;
  }
  FILE* stream = real(path, mode);
  if (stream != NULL) track_stream(stream, path);
  return stream;
}

FILE* fopen(const char* path, const char* mode) { return open_stream("fopen", path, mode); }

/* A stream made on an open descriptor carries the name the descriptor was opened with. */
FILE* fdopen(int descriptor, const char* mode) {
  FILE* (*real)(int, const char*) = next_symbol("fdopen");
  const char* name = descriptor_name(descriptor);
  char copy[NAME_SIZE];
  snprintf(copy, sizeof copy, "%s", name != NULL ? name : "");
  FILE* stream = real(descriptor, mode);
  if (stream != NULL && copy[0] != '\0') track_stream(stream, copy);
  return stream;
}
FILE* fopen64(const char* path, const char* mode) { return open_stream("fopen64", path, mode); }

static int open_descriptor(const char* symbol, const char* path, int flags, mode_t mode) {
  int (*real)(const char*, int, ...) = next_symbol(symbol);
  if (should_fail("open", base_name(path))) {
    errno = ENOSPC;
    return -1;
  }
  int descriptor = real(path, flags, mode);
  if (descriptor >= 0) track_descriptor(descriptor, path);
  return descriptor;
}

/* The mode argument is only present with O_CREAT or O_TMPFILE; reading it otherwise is harmless
 * on x86-64 but is skipped to stay within the calling convention. */
#define OPEN_WRAPPER(symbol)                                       \
  int symbol(const char* path, int flags, ...) {                   \
    mode_t mode = 0;                                               \
    if (flags & (O_CREAT | O_TMPFILE)) {                           \
      va_list arguments;                                           \
      va_start(arguments, flags);                                  \
      mode = (mode_t)va_arg(arguments, int);                       \
      va_end(arguments);                                           \
    }                                                              \
    return open_descriptor(#symbol, path, flags, mode);            \
  }
OPEN_WRAPPER(open)
OPEN_WRAPPER(open64)

int fprintf(FILE* stream, const char* format, ...) {
  int (*real)(FILE*, const char*, va_list) = next_symbol("vfprintf");
  if (should_fail("fprintf", stream_name(stream))) {
    errno = ENOSPC;
    return -1;
  }
  va_list arguments;
  va_start(arguments, format);
  int result = real(stream, format, arguments);
  va_end(arguments);
  return result;
}

int fflush(FILE* stream) {
  int (*real)(FILE*) = next_symbol("fflush");
  if (should_fail("fflush", stream_name(stream))) {
    errno = ENOSPC;
    return EOF;
  }
  return real(stream);
}

int fclose(FILE* stream) {
  int (*real)(FILE*) = next_symbol("fclose");
  int fail = should_fail("fclose", stream_name(stream));
  forget_stream(stream);
  int result = real(stream);
  if (fail) {
    errno = ENOSPC;
    return EOF;
  }
  return result;
}

int fsync(int descriptor) {
  int (*real)(int) = next_symbol("fsync");
  if (should_fail("fsync", descriptor_name(descriptor))) {
    errno = EIO;
    return -1;
  }
  return real(descriptor);
}

int rename(const char* from, const char* to) {
  int (*real)(const char*, const char*) = next_symbol("rename");
  if (should_fail("rename", base_name(from))) {
    errno = EIO;
    return -1;
  }
  return real(from, to);
}

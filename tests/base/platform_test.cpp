// The file interface of the platform layer on what its callers rely on: a refused link leaves
// what it names untouched, a positioned read leaves the file position alone, a write goes out
// whole, the names of a file are counted, and the copy of standard error is a descriptor of
// its own. The same cases run on Linux and on Windows (under wine); links are made by each
// system's own call.
#include "base/platform.hpp"
#include "tests/support/work_directory.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace varn::test {
namespace {

std::string in(const WorkDirectory& work, const char* name) { return work.path() + "/" + name; }

bool make_hard_link(const std::string& target, const std::string& name) {
#if defined(_WIN32)
  return CreateHardLinkA(name.c_str(), target.c_str(), nullptr) != 0;
#else
  return link(target.c_str(), name.c_str()) == 0;
#endif
}

// False where the system made none (Windows without the right to; wine, whose call does
// nothing and says it did).
bool make_symbolic_link(const std::string& target, const std::string& name) {
#if defined(_WIN32)
  return CreateSymbolicLinkA(name.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) != 0 &&
         GetFileAttributesA(name.c_str()) != INVALID_FILE_ATTRIBUTES;
#else
  return symlink(target.c_str(), name.c_str()) == 0;
#endif
}

constexpr int OUTPUT_FLAGS = O_RDWR | O_CREAT | O_APPEND;

TEST(PlatformTest, AnOpenThatRefusesLinksAppendsToAFileAndCountsItsNames) {
  const WorkDirectory work;
  work.write("victim.txt", "keep me\n");
  const std::string own = in(work, "own.txt");
  constexpr int FLAGS = OUTPUT_FLAGS;

  RegularFile file = open_regular_file(own.c_str(), FLAGS, 0644, SymbolicLink::refuse);
  ASSERT_EQ(file.status, OpenStatus::opened);
  EXPECT_EQ(file.size, 0);
  EXPECT_EQ(file.links, 1);
  ASSERT_TRUE(write_all(file.descriptor, "one\n", 4));
  ASSERT_TRUE(close_file(file.descriptor));
  // Opened again: appended to, not cut.
  file = open_regular_file(own.c_str(), FLAGS, 0644, SymbolicLink::refuse);
  ASSERT_EQ(file.status, OpenStatus::opened);
  EXPECT_EQ(file.size, 4);
  ASSERT_TRUE(write_all(file.descriptor, "two\n", 4));
  ASSERT_TRUE(close_file(file.descriptor));
  EXPECT_EQ(work.read("own.txt"), "one\ntwo\n");

  // A second name of the victim is a regular file too: the caller sees its two names.
  ASSERT_TRUE(make_hard_link(in(work, "victim.txt"), in(work, "hard.txt")));
  file = open_regular_file(in(work, "hard.txt").c_str(), FLAGS, 0644, SymbolicLink::refuse);
  ASSERT_EQ(file.status, OpenStatus::opened);
  EXPECT_EQ(file.links, 2);
  close_file(file.descriptor);
}

TEST(PlatformTest, AnOpenThatRefusesLinksRefusesASymbolicLink) {
  const WorkDirectory work;
  work.write("victim.txt", "keep me\n");
  if (!make_symbolic_link(in(work, "victim.txt"), in(work, "link.txt"))) {
    GTEST_SKIP() << "this system made no symbolic link";
  }
  errno = 0;
  RegularFile file = open_regular_file(in(work, "link.txt").c_str(), OUTPUT_FLAGS, 0644, SymbolicLink::refuse);
  EXPECT_EQ(file.status, OpenStatus::cannot_open);
  EXPECT_EQ(errno, ELOOP);
  // Followed when the caller asks for that.
  file = open_regular_file(in(work, "link.txt").c_str(), O_RDONLY);
  ASSERT_EQ(file.status, OpenStatus::opened);
  EXPECT_EQ(file.size, 8);
  close_file(file.descriptor);
  EXPECT_EQ(work.read("victim.txt"), "keep me\n");
}

TEST(PlatformTest, APositionedReadLeavesTheFilePositionAlone) {
  const WorkDirectory work;
  work.write("data.txt", "0123456789");
  const RegularFile file = open_regular_file(in(work, "data.txt").c_str(), O_RDONLY);
  ASSERT_EQ(file.status, OpenStatus::opened);
  char first[3] = {};
  ASSERT_EQ(read_some(file.descriptor, first, 2), 2);
  char tail[4] = {};
  EXPECT_TRUE(read_at(file.descriptor, 7, tail, 3));
  EXPECT_STREQ(tail, "789");
  char byte = 0;
  EXPECT_TRUE(read_at(file.descriptor, 0, &byte, 1));
  EXPECT_EQ(byte, '0');
  // Past the end, or only partly inside the file: not read.
  EXPECT_FALSE(read_at(file.descriptor, 8, tail, 3));
  EXPECT_FALSE(read_at(file.descriptor, 10, &byte, 1));
  // The sequential reads go on where they were.
  char next[3] = {};
  ASSERT_EQ(read_some(file.descriptor, next, 2), 2);
  EXPECT_STREQ(next, "23");
  EXPECT_EQ(file_size(file.descriptor), 10);
  close_file(file.descriptor);
}

TEST(PlatformTest, AWriteGoesOutWholeOrReportsFailure) {
  const WorkDirectory work;
  const std::string name = in(work, "large.bin");
  const int descriptor = create_exclusive(name.c_str());
  ASSERT_GE(descriptor, 0);
  std::string text(3 << 20, 'x');
  for (std::size_t i = 0; i < text.size(); i += 4093) text[i] = '\n';
  EXPECT_TRUE(write_all(descriptor, text.data(), text.size()));
  EXPECT_EQ(file_size(descriptor), static_cast<std::int64_t>(text.size()));
  ASSERT_TRUE(close_file(descriptor));
  EXPECT_EQ(work.read("large.bin"), text);

  // Into a file open for reading only.
  const RegularFile file = open_regular_file(name.c_str(), O_RDONLY);
  ASSERT_EQ(file.status, OpenStatus::opened);
  EXPECT_FALSE(write_all(file.descriptor, "x", 1));
  close_file(file.descriptor);
}

TEST(PlatformTest, ANameExistsWhenAFileOrADirectoryStandsUnderIt) {
  const WorkDirectory work;
  work.write("file.txt", "x");
  EXPECT_TRUE(name_exists(in(work, "file.txt").c_str()));
  EXPECT_TRUE(name_exists(work.path().c_str()));
  EXPECT_FALSE(name_exists(in(work, "absent.txt").c_str()));
  EXPECT_FALSE(name_exists(in(work, "absent/file.txt").c_str()));
  if (make_symbolic_link(in(work, "gone.txt"), in(work, "dangling.txt"))) {
    // A link counts as what it names.
    EXPECT_FALSE(name_exists(in(work, "dangling.txt").c_str()));
  }
}

TEST(PlatformTest, TheCopyOfStandardErrorIsADescriptorOfItsOwn) {
  const int copy = duplicate_standard_error();
  ASSERT_GT(copy, 2);
  EXPECT_TRUE(write_all(copy, "\n", 1));
#if !defined(_WIN32)
  // Not handed to the programs this one starts.
  EXPECT_NE(fcntl(copy, F_GETFD) & FD_CLOEXEC, 0);
#endif
  EXPECT_TRUE(close_file(copy));
}

}  // namespace
}  // namespace varn::test

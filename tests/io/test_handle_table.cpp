// The C runtime's handle table seen from an application: close and the
// calls that copy handles keep each handle's socket mark true, and a mark
// whose handle was closed behind the table's back never makes the next file
// on that number a socket.  Each case puts a file on a socket's number with
// the host's own dup2, so that the file takes exactly that number.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include <platform/crt.h>
#include <tarnwell.h>

namespace {

// A scratch file that holds the text "file".
class text_file {
 public:
  text_file() {
    const char* directory = std::getenv("TMPDIR");
    path_ = std::string(directory != nullptr ? directory : "/tmp") + "/tarnwell-handles-XXXXXX";
    const int fd = mkstemp(path_.data());
    EXPECT_GE(fd, 0);
    EXPECT_EQ((::write)(fd, "file", 4), 4);
    (::close)(fd);
  }
  ~text_file() { (::unlink)(path_.c_str()); }
  text_file(const text_file&) = delete;
  text_file& operator=(const text_file&) = delete;

  // Opens the file on handle number `number`, with the host's calls only.
  void open_on(int number) const {
    const int fd = (::open)(path_.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    if (fd == number) return;  // the lowest free number was that one
    ASSERT_EQ((::dup2)(fd, number), number);
    (::close)(fd);
  }

 private:
  std::string path_;
};

// What _read finds on the handle: the file's text, or the error.
std::string read_back(int handle) {
  char buffer[8] = {};
  errno = 0;
  const long got = _read(handle, buffer, sizeof buffer);
  if (got < 0) return "errno " + std::to_string(errno);
  return std::string(buffer, static_cast<std::size_t>(got));
}

bool marked_as_socket(int handle) {
  const std::uint32_t* flags = crt::fd_init(handle);
  return flags != nullptr && (*flags & crt::HANDLE_FLAG_SOCKET) != 0;
}

TEST(HandleTable, CloseClearsTheSocketSoTheNextFileOnItsNumberIsAFile) {
  const text_file file;
  for (const char* spelling : {"close", "_close"}) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    ASSERT_EQ(std::string(spelling) == "close" ? close(s) : _close(s), 0) << spelling;
    file.open_on(s);
    EXPECT_EQ(read_back(s), "file") << spelling;
    EXPECT_EQ(close(s), 0);
  }
}

TEST(HandleTable, ASocketClosedBehindTheTablesBackLeavesNoMarkOnTheNextFile) {
  const text_file file;
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(s, 0);
  (::close)(s);  // as a host library would close it
  file.open_on(s);
  EXPECT_EQ(read_back(s), "file");
  EXPECT_FALSE(marked_as_socket(s));
  EXPECT_EQ(close(s), 0);
}

TEST(HandleTable, CopiesOfASocketAreSocketsAndACopyOverOneIsNot) {
  const text_file file;
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(s, 0);
  const int copy = dup(s);
  ASSERT_GE(copy, 0);
  EXPECT_TRUE(marked_as_socket(copy));
  const int target = copy + 1;
  ASSERT_EQ(dup2(s, target), target);
  EXPECT_TRUE(marked_as_socket(target));

  // A file copied over a socket's number takes its own, clear entry.
  const int fd = (::open)("/dev/null", O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(dup2(fd, target), target);
  EXPECT_FALSE(marked_as_socket(target));
  EXPECT_EQ(read_back(target), "");
  for (int handle : {fd, target, copy, s}) EXPECT_EQ(close(handle), 0);
  EXPECT_EQ(dup(s), -1);
  EXPECT_EQ(errno, EBADF);
}

}  // namespace

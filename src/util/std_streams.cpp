#include "util/std_streams.h"

#include <cerrno>
#include <iostream>
#include <streambuf>
#include <string>

#include "util/file.h"

namespace drel::util {

namespace {
int stdoutError = 0;
int stderrError = 0;

int& ErrorSlot(std::FILE* f) { return f == stderr ? stderrError : stdoutError; }

void Note(std::FILE* f, int err) {
  int& slot = ErrorSlot(f);
  if (slot == 0) slot = err != 0 ? err : EIO;
}

// An unbuffered stream buffer over a C stream: order with direct writes to the
// same C stream is kept, and C stdio does the buffering.
class StdioBuf : public std::streambuf {
 public:
  explicit StdioBuf(std::FILE* f) : f_(f) {}

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    char ch = traits_type::to_char_type(c);
    WriteStdStream(f_, std::string_view(&ch, 1));
    return c;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    WriteStdStream(f_, std::string_view(s, static_cast<size_t>(n)));
    return n;
  }
  int sync() override {
    FlushStdStream(f_);
    return 0;
  }

 private:
  std::FILE* f_;
};
}  // namespace

void WriteStdStream(std::FILE* f, std::string_view s) {
  if (s.empty()) return;
  errno = 0;
  if (std::fwrite(s.data(), 1, s.size(), f) != s.size()) Note(f, errno);
}

void FlushStdStream(std::FILE* f) {
  errno = 0;
  if (std::fflush(f) != 0) Note(f, errno);
}

int StdStreamError(std::FILE* f) {
  int err = ErrorSlot(f);
  // A failure not seen by our writes (the C stream's own flag) still counts.
  if (err == 0 && std::ferror(f)) err = EIO;
  return err;
}

void RouteStdStreams() {
  // Never destroyed: the standard streams are flushed once more after every
  // static object of the program has gone, and they must still find their
  // buffers then.
  static StdioBuf* out = new StdioBuf(stdout);
  static StdioBuf* err = new StdioBuf(stderr);
  std::cout.rdbuf(out);
  std::cerr.rdbuf(err);
}

int FinishStdStreams(int status) {
  std::cout.flush();
  std::cerr.flush();
  FlushStdStream(stdout);
  FlushStdStream(stderr);
  int outErr = StdStreamError(stdout);
  int errErr = StdStreamError(stderr);
  if (outErr == 0 && errErr == 0) return status;
  if (outErr != 0 && outErr != EPIPE && errErr == 0) {
    std::string line = "Error: write /dev/stdout: " + ErrnoText(outErr) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }
  return 1;
}

}  // namespace drel::util

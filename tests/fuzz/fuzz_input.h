// The fuzz targets' reading of their input: words taken from the front of
// the bytes, zero once the bytes run out, and the settings that a program
// preloading the library beside the sanitizers needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// The library is preloaded ahead of the sanitizer runtime (which defines
// unversioned pthread and signal names of its own), and it handles faults
// and signals itself.
extern "C" const char* __asan_default_options() {
  return "verify_asan_link_order=0:detect_leaks=0:handle_segv=0:handle_sigbus=0:handle_sigfpe=0:"
         "handle_sigill=0:allow_user_segv_handler=1:handle_abort=0";
}

namespace fuzz {

// The input under test, which a broken check writes out itself: the
// library ends the process on an abort, before the fuzzer could.
inline const std::uint8_t* current_data = nullptr;
inline std::size_t current_size = 0;
inline void start(const std::uint8_t* data, std::size_t size) {
  current_data = data;
  current_size = size;
}

class input {
 public:
  input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  template <typename Word>
  Word next() {
    Word value{};
    const std::size_t taken = size_ < sizeof value ? size_ : sizeof value;
    std::memcpy(&value, data_, taken);
    data_ += taken;
    size_ -= taken;
    return value;
  }
  bool empty() const { return size_ == 0; }
  // What is left, as a text that ends at the first zero byte.
  std::string rest_as_text() {
    std::string text(reinterpret_cast<const char*>(data_), size_);
    data_ += size_;
    size_ = 0;
    return text.substr(0, text.find('\0'));
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
};

// Writes the input to $TARNWELL_FUZZ_FINDING (where tools/fuzz wants it)
// and ends the run with a status of its own.
[[noreturn]] inline void broken(const char* what) {
  std::fprintf(stderr, "broken: %s\n", what);
  if (const char* path = std::getenv("TARNWELL_FUZZ_FINDING"); path != nullptr) {
    if (std::FILE* out = std::fopen(path, "wb"); out != nullptr) {
      std::fwrite(current_data, 1, current_size, out);
      std::fclose(out);
      std::fprintf(stderr, "input written to %s\n", path);
    }
  }
  std::fflush(stderr);
  _Exit(70);
}

inline void check(bool holds, const char* what) {
  if (!holds) broken(what);
}

}  // namespace fuzz

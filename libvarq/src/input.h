#pragma once
// The library's view of a caller's input: varq_io with a small look-ahead buffer, absolute moves
// when the caller allows them, and the 32-bit stream words the bit reader wants.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "varq/varq.h"

namespace varq::lib {

struct Input {
  varq_io io{};
  void* user = nullptr;
  bool can_seek = false;
  bool has_length = false;     // length works too: the tags at the end can be found
  bool io_error = false;       // read returned VARQ_READ_ERROR
  int64_t start = 0;           // input position of the stream's first byte (behind any ID3v2 tag)
  std::vector<uint8_t> ahead;  // bytes looked at but not yet consumed
};

// Seekability is tested, not assumed: seek and tell must be there and work; length as well for
// the tags.
void attach_input(Input& in, const varq_io& io, void* user);

// Reads until n bytes arrived or the input ended; returns the bytes read.
std::size_t read_bytes(Input& in, uint8_t* out, std::size_t n);
// The next n bytes without consuming them (fewer at the end of the input).
std::size_t peek_bytes(Input& in, uint8_t* out, std::size_t n);
// Consumes n bytes, by moving when possible; false when the input ended first.
bool skip_bytes(Input& in, uint64_t n);
// Moves to an absolute input position; false when the input cannot move.
bool move_to(Input& in, int64_t offset);
// The current position, or -1 when unknown.
int64_t position_of(Input& in);
// The input's size, or -1.
int64_t size_of(Input& in);
// Reads exactly n bytes at an absolute position and goes back; for the tag readers.
bool read_at(void* input, int64_t offset, uint8_t* out, std::size_t n);

// Stream words in the native order of the bit reader; returns the bytes read.
std::size_t read_words(Input& in, uint32_t* words, std::size_t count);

// varq_io on a file descriptor that the library owns.
struct FileInput {
  int fd = -1;
};
extern const varq_io kFileIo;
[[nodiscard]] bool fd_is_seekable(int fd);

}  // namespace varq::lib

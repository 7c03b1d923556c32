#pragma once
// What the frame engine reads a stream through: a file, a socket, memory, or a caller's callbacks.
#include <cstddef>
#include <cstdint>

namespace varq::dec {

// Where a stream's bytes come from.
class ByteReader {
 public:
  // Reads until n bytes arrived or the data ended; returns the bytes read.
  virtual std::size_t read(uint8_t* out, std::size_t n) = 0;
  // Moves to byte `offset` of the stream (its first byte is 0). False when it cannot move.
  virtual bool seek_stream(uint64_t offset) {
    (void)offset;
    return false;
  }

 protected:
  ~ByteReader() = default;
};

}  // namespace varq::dec

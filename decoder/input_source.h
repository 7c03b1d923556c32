#pragma once
// Where a stream's bytes come from: a file, standard input, a socket, or memory.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "decoder/byte_reader.h"

namespace varq::dec {

struct InputSource final : ByteReader {
  int fd = -1;                      // file, pipe or socket; -1 for memory
  std::span<const uint8_t> memory;  // used when fd is -1
  std::size_t memory_pos = 0;
  bool seekable = false;               // absolute moves work (tags, ID3v2 recovery)
  bool owns_fd = false;                // closed by the destructor
  std::shared_ptr<ByteReader> stream;  // when set, reads come from it (a URL's body)
  int read_error = 0;                  // errno of a failed read of fd: not the end of the data

  InputSource() = default;
  InputSource(const InputSource&) = delete;
  InputSource& operator=(const InputSource&) = delete;
  ~InputSource();

  // Reads until n bytes arrived or the data ended; returns the bytes read.
  [[nodiscard]] std::size_t read(uint8_t* out, std::size_t n) override;
  // Moves to an absolute offset. False when the input cannot be moved.
  [[nodiscard]] bool seek(int64_t offset);
};

// Takes ownership of fd; decides seekability from the descriptor itself.
void attach_descriptor(InputSource& in, int fd, bool owns);
void attach_memory(InputSource& in, std::span<const uint8_t> bytes);

}  // namespace varq::dec

#pragma once
// Owned standard-I/O files and whole-file writes for the result files.
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace varq::clip {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using OwnedFile = std::unique_ptr<std::FILE, FileCloser>;

enum class WriteResult { written, not_created, not_written };

// Creates (or truncates) the file and writes the text; a short write or a failing close counts
// as not written.
[[nodiscard]] WriteResult write_text_file(const std::string& path, std::string_view text);

}  // namespace varq::clip

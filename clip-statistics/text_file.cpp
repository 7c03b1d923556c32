/*
 * Writes a whole text in one go and reports whether creating or writing it failed.
 */
#include "clip-statistics/text_file.h"

namespace varq::clip {

WriteResult write_text_file(const std::string& path, std::string_view text) {
  OwnedFile file(std::fopen(path.c_str(), "w"));
  if (!file) return WriteResult::not_created;
  bool written = std::fwrite(text.data(), 1, text.size(), file.get()) == text.size();
  // Closing flushes buffered text, so a full disk may show only here; release() keeps the deleter
  // from closing the file a second time.
  if (std::fclose(file.release()) != 0) written = false;
  return written ? WriteResult::written : WriteResult::not_written;
}

}  // namespace varq::clip

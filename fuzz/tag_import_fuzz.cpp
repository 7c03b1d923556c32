// The encoder's import of the input's APE and ID3v1 tags and of names in its path, followed by
// writing the collected items as the new stream's tag and reading that tag back.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "encoder/messages.h"
#include "encoder/tag_import.h"
#include "encoder/tag_list.h"
#include "format/tags.h"

namespace {

// The input file lives in memory; its descriptor's name opens it again like a path.
std::string memory_file_name(const uint8_t* data, size_t size, int& fd) {
  fd = ::memfd_create("input", MFD_CLOEXEC);
  if (fd < 0) return {};
  for (size_t done = 0; done < size;) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n <= 0) break;
    done += size_t(n);
  }
  return "/proc/self/fd/" + std::to_string(fd);
}

void write_and_read_back(varq::enc::TagList& tags, int version) {
  char* text = nullptr;
  size_t length = 0;
  std::FILE* out = ::open_memstream(&text, &length);
  if (out == nullptr) return;
  varq::enc::write_ape_tag(tags, out, version);
  std::fclose(out);
  const varq::TagSource src{std::span<const uint8_t>(reinterpret_cast<uint8_t*>(text), length)};
  varq::TagInfo info;
  if (varq::read_ape(src, info)) (void)varq::tag_display_text(info);
  std::free(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    varq::enc::set_messages_silent(true);
    return true;
  }();
  (void)quiet;
  int fd = -1;
  const std::string name = memory_file_name(data, size, fd);
  if (fd < 0) return 0;
  varq::enc::TagList tags;
  varq::enc::collect_input_tags(tags, name.c_str(), false);
  ::close(fd);
  // The same bytes as a path, which the path patterns take apart.
  const size_t path_length = size < 512 ? size : 512;
  varq::enc::import_path_names(tags, std::string(reinterpret_cast<const char*>(data), path_length),
                               false);
  // The same bytes once more as the content of a "--tagfile" file (UTF-16 or not).
  varq::enc::tag_add(tags, "File", std::string_view(reinterpret_cast<const char*>(data), size),
                     varq::enc::TagText::kFile, 3);
  if (tags.items.size() > varq::enc::kMaxTagItems) __builtin_trap();
  write_and_read_back(tags, size > 0 && (data[0] & 1) ? 1000 : 2000);
  return 0;
}

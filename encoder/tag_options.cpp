/*
 * Turns tag options into items: a value given in place, a value read from a file or typed in, and
 * a cover picture. All of them end in tag_add, so an option replaces an item of the same key that
 * is already in the list. A value file that can't be opened is reported and skipped, whereas a
 * cover that can't be used returns -1 to the caller.
 */
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "encoder/messages.h"
#include "encoder/option_table.h"
#include "encoder/tag_import.h"

namespace varq::enc {

namespace {
constexpr size_t kMaxTagFileBytes = 32768;  // a value file or a typed line is cut there
}

// Only the first '=' separates, so "Comment=a=b" stores "a=b". Without '=' the whole argument is
// the key of an item with an empty value.
void add_tag_option(TagList& tags, const char* kv) {
  const char* eq = std::strchr(kv, '=');
  if (eq == nullptr) {
    tag_add(tags, kv, "", TagText::kText, 0);
    return;
  }
  tag_add(tags, std::string_view(kv, static_cast<size_t>(eq - kv)), eq + 1, TagText::kText, 0);
}

void add_tagfile_option(TagList& tags, const char* kf) {
  const char* eq = std::strchr(kf, '=');
  if (eq == nullptr) {
    ask(" Enter value for tag key '%s': ", kf);
    std::string line(kMaxTagFileBytes, '\0');
    // At the end of input or on an error the line counts as empty, and the key is still added,
    // with an empty value.
    if (std::fgets(line.data(), static_cast<int>(line.size()), stdin) == nullptr) line[0] = '\0';
    line.resize(std::strlen(line.c_str()));
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    tag_add(tags, kf, line, TagText::kText, 0);
    return;
  }
  const std::string key(kf, static_cast<size_t>(eq - kf));
  std::FILE* f = std::fopen(eq + 1, "rb");
  if (f == nullptr) {
    const std::string msg = "Can't open file '" + std::string(eq + 1) + "'.\n";
    [[maybe_unused]] auto n = ::write(2, msg.data(), msg.size());
    return;
  }
  std::string content(kMaxTagFileBytes, '\0');
  // The size comes from fread, so zero bytes inside the file are kept; whatever lies beyond the
  // limit is left unread.
  content.resize(std::fread(content.data(), 1, content.size(), f));
  std::fclose(f);
  tag_add(tags, key, content, TagText::kFile, 3);
}

int add_cover_option(TagList& tags, const char* file) {
  std::FILE* f = std::fopen(file, "rb");
  if (f == nullptr) {
    say("%sCan't open cover art file '%s'\n", kErrorTag.data(), file);
    return -1;
  }
  // The extra byte shows that a file is too large without reading all of it: 4194304 bytes pass,
  // while a longer file fills all 4194305 and is refused.
  std::string data(kMaxPictureBytes + 1, '\0');
  data.resize(std::fread(data.data(), 1, data.size(), f));
  // Has to be asked before fclose, after which the handle is gone.
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed || data.size() > kMaxPictureBytes || data.empty()) {
    say("%sCover art file '%s' is %s\n", kErrorTag.data(), file,
        failed         ? "unreadable"
        : data.empty() ? "empty"
                       : "larger than 4 MiB");
    return -1;
  }
  // Only the part after the last '/' is stored: "art/front.jpg" gives "front.jpg", a zero byte and
  // then the picture's bytes.
  const char* slash = std::strrchr(file, '/');
  std::string value = slash != nullptr ? slash + 1 : file;
  value.push_back('\0');
  value += data;
  tag_add(tags, "Cover Art (Front)", value, TagText::kRaw, kBinaryItem);
  return 0;
}

}  // namespace varq::enc

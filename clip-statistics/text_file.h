#pragma once
// Owned standard-I/O files.
#include <cstdio>
#include <memory>

namespace varq::clip {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using OwnedFile = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace varq::clip

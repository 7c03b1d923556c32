#pragma once
// Folders named without a trailing "/" are folders too: the file-list expansion takes a name
// as a folder by that slash, so an existing directory gets one.
#include <string>
#include <vector>

namespace varq::gain {

struct FolderArgs {
  std::vector<std::string> items;
  std::vector<const char*> pointers;  // items' texts and a final null

  [[nodiscard]] int argc() const { return int(items.size()); }
  [[nodiscard]] const char* const* argv() const { return pointers.data(); }
};

// argv[0] stays as it is.
[[nodiscard]] FolderArgs mark_folders(int argc, const char* const* argv);

}  // namespace varq::gain

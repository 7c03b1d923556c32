/*
 * Copies the argument list, adding a slash to existing directories, and offers it in argv form.
 */
#include "gain-scanner/folder_args.h"

#include <sys/stat.h>

namespace varq::gain {

FolderArgs mark_folders(int argc, const char* const* argv) {
  FolderArgs out;
  for (int i = 0; i < argc; ++i) {
    std::string arg = argv[i];
    struct stat st {};
    if (i > 0 && !arg.empty() && arg.back() != '/' && ::stat(arg.c_str(), &st) == 0 &&
        S_ISDIR(st.st_mode))
      arg += '/';
    out.items.push_back(std::move(arg));
  }
  // Pointers are taken only once `items` is complete, since a growing vector moves its strings.
  for (const std::string& item : out.items) out.pointers.push_back(item.c_str());
  out.pointers.push_back(nullptr);
  return out;
}

}  // namespace varq::gain

/*
 * Prepares the command line for levelscan_main: console rules first, then folder arguments, then
 * list expansion, which works on the marked arguments. Its result becomes the exit code.
 */
#include <span>

#include "common/console.h"
#include "common/file_list.h"
#include "gain-scanner/folder_args.h"
#include "gain-scanner/levelscan_run.h"

int main(int argc, char** argv) {
  varq::choose_console_rules();
  varq::gain::FolderArgs marked = varq::gain::mark_folders(argc, argv);
  varq::ExpandedArguments args =
      varq::expand_arguments(marked.argc(), marked.argv(), varq::kStreamExtensions);
  const char* const* items = args.argv();
  // The span owns nothing, so args must live until this call returns.
  return varq::gain::levelscan_main(std::span(items, size_t(args.argc())));
}

/*
 * Passes the command line to peakhist_main and returns its result.
 */
#include <span>

#include "clip-statistics/peakhist_run.h"

int main(int argc, char** argv) {
  return varq::clip::peakhist_main(
      std::span<const char* const>(argv, static_cast<std::size_t>(argc)));
}

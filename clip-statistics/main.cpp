/*
 * Applies the console rules, then hands all arguments to peakhist_main.
 */
#include <span>

#include "clip-statistics/peakhist_run.h"
#include "common/console.h"

int main(int argc, char** argv) {
  varq::choose_console_rules();
  return varq::clip::peakhist_main(
      std::span<const char* const>(argv, static_cast<std::size_t>(argc)));
}

/*
 * Hands the command line to run_vqpdec, whose result becomes the exit status.
 */
#include "decoder/driver.h"

int main(int argc, char** argv) {
  return varq::dec::run_vqpdec(argc, argv);
}

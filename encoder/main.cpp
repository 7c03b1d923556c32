/*
 * Passes the command line to vqpenc_main and returns its result.
 */
#include "encoder/driver.h"

int main(int argc, char** argv) {
  return varq::enc::vqpenc_main(argc, argv);
}

/*
 * Gives callers the version text without exposing the build's macro.
 */
#include "common/version.h"

namespace varq {

const char* project_version() {
  return VARQ_PROJECT_VERSION;
}

}  // namespace varq

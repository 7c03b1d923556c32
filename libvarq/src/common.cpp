/*
 * Maps error codes and the library version to constant text without touching a decoder or encoder,
 * so these calls work even after an open has failed and returned NULL.
 */
#include "varq/varq.h"

extern "C" {

// The results are string literals, so callers must not free or change them.
const char* varq_strerror(int error) {
  switch (error) {
    case VARQ_OK:
      return "no error";
    case VARQ_EFAULT:
      return "a required argument is missing or out of range";
    case VARQ_ENOMEM:
      return "out of memory";
    case VARQ_EREAD:
      return "the input could not be opened or read";
    case VARQ_ENOTSTREAM:
      return "not a Varq stream";
    case VARQ_EVERSION:
      return "a stream version this library cannot decode";
    case VARQ_EBADFRAME:
      return "a damaged frame";
    case VARQ_ETRUNCATED:
      return "the stream ends inside a frame";
    case VARQ_ENOSEEK:
      return "the input cannot seek";
    case VARQ_EINVAL:
      return "a value that is not allowed";
    case VARQ_EWRITE:
      return "the output could not be written";
    case VARQ_ESTATE:
      return "not allowed in this state";
    case VARQ_EIO:
      return "the input reported a read error";
    // The switch is on an int, so a code added to varq_error without a case here lands on this
    // text.
    default:
      return "unknown error";
  }
}

// Each name repeats its enumerator's spelling, so a rename must be made in both places: -6 gives
// "VARQ_EBADFRAME", -13 "VARQ_UNKNOWN".
const char* varq_errname(int error) {
  switch (error) {
    case VARQ_OK:
      return "VARQ_OK";
    case VARQ_EFAULT:
      return "VARQ_EFAULT";
    case VARQ_ENOMEM:
      return "VARQ_ENOMEM";
    case VARQ_EREAD:
      return "VARQ_EREAD";
    case VARQ_ENOTSTREAM:
      return "VARQ_ENOTSTREAM";
    case VARQ_EVERSION:
      return "VARQ_EVERSION";
    case VARQ_EBADFRAME:
      return "VARQ_EBADFRAME";
    case VARQ_ETRUNCATED:
      return "VARQ_ETRUNCATED";
    case VARQ_ENOSEEK:
      return "VARQ_ENOSEEK";
    case VARQ_EINVAL:
      return "VARQ_EINVAL";
    case VARQ_EWRITE:
      return "VARQ_EWRITE";
    case VARQ_ESTATE:
      return "VARQ_ESTATE";
    case VARQ_EIO:
      return "VARQ_EIO";
    default:
      return "VARQ_UNKNOWN";
  }
}

const char* varq_version(void) {
  // Expanded when the library is compiled, so a program built with another header still gets the
  // library's own version.
  return VARQ_VERSION_TEXT;
}

}  // extern "C"

#include "varq/varq.h"

extern "C" {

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
    default:
      return "unknown error";
  }
}

const char* varq_version(void) {
  return VARQ_VERSION_TEXT;
}

}  // extern "C"

/*
 * Passes the raw pipe to the caller, who then owns it and must end it with close_decoder_pipe.
 */
#include "encoder/decoder_pipe.h"

#include "common/command_pipe.h"

namespace varq::enc {

std::FILE* open_decoder_pipe(const char* command_template, const char* name) {
  return open_command_pipe(command_template, name).release();
}

void close_decoder_pipe(std::FILE* pipe) {
  if (pipe != nullptr) ::pclose(pipe);
}

}  // namespace varq::enc

/*
 * Opens and closes external decoders as pipes and names the package that supplies one; a stream
 * from open_decoder_pipe belongs to the caller until close_decoder_pipe ends it.
 */
#include "encoder/decoder_pipe.h"

#include <cstring>

#include "common/command_pipe.h"

namespace varq::enc {

std::FILE* open_decoder_pipe(const char* command_template, const char* name) {
  // release() gives up the helper's ownership, so the pipe is no longer closed automatically.
  return open_command_pipe(command_template, name).release();
}

int close_decoder_pipe(std::FILE* pipe) {
  return pipe != nullptr ? ::pclose(pipe) : -1;
}

bool decoder_installed(const char* command_template) {
  return command_program_found(command_template);
}

const char* decoder_package(const char* program) {
  struct Package {
    const char* program;
    const char* package;
  };
  static constexpr Package kPackages[] = {
      {"flac", "flac"},
      {"wvunpack", "wavpack"},
      {"xmp", "xmp"},
  };
  for (const Package& p : kPackages)
    if (std::strcmp(p.program, program) == 0) return p.package;
  return nullptr;
}

}  // namespace varq::enc

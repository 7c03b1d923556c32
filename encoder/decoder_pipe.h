#pragma once
// External decoders for compressed inputs, started through the shared child-process helper.
#include <cstdio>

namespace varq::enc {

// Starts the command template ("#" = the input name, quoted safely); null when it cannot start.
std::FILE* open_decoder_pipe(const char* command_template, const char* name);

// Closes the pipe and waits for the child; its wait status (-1 when nothing was open).
int close_decoder_pipe(std::FILE* pipe);

// Whether the template's program is installed where open_decoder_pipe looks for it.
[[nodiscard]] bool decoder_installed(const char* command_template);

// The Debian package that installs a decoder program, or null when Debian has none.
[[nodiscard]] const char* decoder_package(const char* program);

}  // namespace varq::enc

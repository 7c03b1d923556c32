#pragma once
// External decoders for compressed inputs, started through the shared child-process helper.
#include <cstdio>

namespace varq::enc {

// Starts the command template ("#" = the input name, quoted safely); null when it cannot start.
std::FILE* open_decoder_pipe(const char* command_template, const char* name);

// Closes the pipe and waits for the child.
void close_decoder_pipe(std::FILE* pipe);

}  // namespace varq::enc

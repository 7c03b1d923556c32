#pragma once
// A temporary output file must not outlive a run ended by SIGINT, SIGTERM or SIGHUP.

namespace varq::enc {

// Removes the file if one of those signals ends the process before release (then the signal
// takes its usual effect). One file at a time; signals already ignored stay ignored.
void guard_temp_file(const char* path);
void release_temp_file();

}  // namespace varq::enc

#pragma once
// vqpdec's command line: banner and help, the output chosen from the last argument, options and
// inputs in order, the final header rewrite and the exit code.
namespace varq::dec {

// Exit codes: 0 done, 1 help / missing option value / input not openable, 3 output not
// creatable, 4 output name too long.
[[nodiscard]] int run_vqpdec(int argc, const char* const* argv);

}  // namespace varq::dec

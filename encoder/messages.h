#pragma once
// The encoder's one route to the console, so that silence and `--stderr` act on every message.
#include <string_view>

namespace varq::enc {

inline constexpr std::string_view kErrorTag = "\x1b[33;41;1mERROR\x1b[0m: ";
inline constexpr const char* kWebAddress = "https://varq.example.org/";

// printf-like; line feeds reach the console as CR LF.
[[gnu::format(printf, 1, 2)]] void say(const char* format, ...);

// As say, but shown under `--silent` as well: a question that waits for an answer, and its
// outcome, must never be invisible.
[[gnu::format(printf, 1, 2)]] void ask(const char* format, ...);

void set_messages_silent(bool silent);
[[nodiscard]] bool messages_silent();

// Appends all later messages to `path` (descriptor 2 is reopened); failures are not reported.
void redirect_messages(const char* path);

// Makes standard error a copy of standard output (help goes to standard output).
void messages_to_stdout();

}  // namespace varq::enc

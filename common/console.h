#pragma once
// Diagnostics to standard error: unbuffered, every line feed sent as "\r\n", and one process-wide
// switch that silences them all.
namespace varq {

inline constexpr int kConsoleBufferSize = 3600;  // longer texts are cut to fit

// printf-like; returns the formatted length (before line-end translation), also when silent.
int console_message(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Only the low byte of value counts (256 leaves messages on).
void set_console_silent(int value);
[[nodiscard]] int console_silent();

}  // namespace varq

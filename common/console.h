#pragma once
// Diagnostics to standard error: unbuffered, every line feed sent as "\r\n", and one process-wide
// switch that silences them all.
//
// What suits a terminal spoils a log: rewritten progress lines pile up and colour escapes show as
// junk. So standard error that is not a terminal can be given log rules instead: each line is
// written once, in its last state (what follows a "\r" replaces the line), without escape
// sequences and trailing blanks, ending in a plain "\n". A terminal gets every text unchanged.
namespace varq {

inline constexpr int kConsoleBufferSize = 3600;  // longer texts are cut to fit

// printf-like; returns the formatted length (before line-end translation), also when silent.
int console_message(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Only the low byte of value counts (256 leaves messages on).
void set_console_silent(int value);
[[nodiscard]] int console_silent();

enum class ConsoleRules { kTerminal, kLog };

// kTerminal until set. A change first ends a line held back under log rules.
void set_console_rules(ConsoleRules rules);
[[nodiscard]] ConsoleRules console_rules();

// Log rules unless descriptor 2 is a terminal. Programs call it at start, and again after they
// move descriptor 2; the first call also arranges for a held-back line to be written at exit.
void choose_console_rules();

// Whether descriptor 2 is a terminal now, i.e. whether a person is likely to read the messages.
[[nodiscard]] bool console_is_terminal();

// Writes a line still held back under log rules (a progress line that was never ended).
void console_end_line();

// Writes the line held back so far without ending it, so that a question waiting for its answer
// is seen; what follows continues the line.
void console_show_line();

}  // namespace varq

#pragma once
// Why an input cannot be opened, told before trying, after the message that it cannot be read:
// missing or unreadable, a folder, not a format that is read, or a decoder that is not installed
// (with the Debian package that has it).

namespace varq::enc {

// 0 when nothing stands in the way, else 1 after the message.
[[nodiscard]] int check_input(const char* name);

}  // namespace varq::enc

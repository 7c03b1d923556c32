/*
 * Tests in turn whether the file can be opened, whether its format is read and whether its decoder
 * program is installed. The first test that fails prints its reason through cannot_open, whose 1
 * becomes the result of check_input, so each later test can rely on the earlier ones.
 */
#include "encoder/input_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "encoder/decoder_pipe.h"
#include "encoder/messages.h"
#include "encoder/pcm_input.h"

namespace varq::enc {

namespace {

int cannot_open(const char* name, const std::string& reason) {
  say("%sUnable to read or decode: '%s'\n  %s\n", kErrorTag.data(), name, reason.c_str());
  return 1;
}

// Cuts the command at its first blank, so "prog -d x" gives "prog"; without a blank the whole text
// is the program.
std::string program_of(const char* command) {
  const char* blank = std::strchr(command, ' ');
  return blank != nullptr ? std::string(command, blank) : std::string(command);
}

}  // namespace

int check_input(const char* name) {
  struct stat st {};
  if (::stat(name, &st) != 0 || ::access(name, R_OK) != 0)
    return cannot_open(name, std::string("Cannot open the file: ") + std::strerror(errno));
  if (S_ISDIR(st.st_mode)) return cannot_open(name, "This is a folder, not an audio file.");
  const char* command = input_decoder_command(name);
  if (command == nullptr) {
    // A dot counts only in the last path component: in "a.b/song" a slash follows the last dot, so
    // the file is reported as having no extension.
    const char* dot = std::strrchr(name, '.');
    const std::string kind = dot != nullptr && std::strchr(dot, '/') == nullptr
                                 ? std::string("'") + dot + "' files are"
                                 : std::string("a file without an extension is");
    return cannot_open(name, "Format not supported: " + kind +
                                 " not an input vqpenc reads (see --longhelp for the list).");
  }
  // An empty command, unlike a null one, means a format that needs no external program.
  if (*command == '\0' || decoder_installed(command)) return 0;
  const std::string program = program_of(command);
  const char* package = decoder_package(program.c_str());
  const std::string where = package != nullptr
                                ? std::string("install the Debian package '") + package + "'"
                                : std::string("Debian has no package of it");
  return cannot_open(name,
                     "The decoder program '" + program + "' is not installed (" + where + ").");
}

}  // namespace varq::enc

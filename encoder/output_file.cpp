/*
 * Opens the encoder's output and later makes it final or throws it away. For a new or regular file
 * the data goes to a temporary file next to the target, and commit_output renames it over the
 * target, so an existing file keeps its content until then. Standard output, devices and pipes are
 * written directly; their empty temp tells commit_output and discard that there is nothing to
 * rename or unlink. A failed write or rename ends in discard.
 */
#include "encoder/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "encoder/command_line.h"
#include "encoder/messages.h"
#include "encoder/output_guard.h"
#include "encoder/settings.h"

namespace varq::enc {

// Works in any state, also twice in a row. Standard output is only flushed, because the process
// goes on using it.
void OutputFile::discard() {
  if (stream != nullptr && !is_stdout) std::fclose(stream);
  if (stream != nullptr && is_stdout) std::fflush(stream);
  if (!temp.empty()) {
    ::unlink(temp.c_str());
    // Released after the unlink, so the name stays registered for as long as the file exists.
    release_temp_file();
  }
  stream = nullptr;
  is_stdout = false;
  temp.clear();
  path.clear();
}

namespace {

bool is_standard_input(const std::string& name) {
  return name == "-" || name == "/dev/stdin";
}

// Device and inode identify the file, so different spellings and links match. If either name
// cannot be looked up, such as an output that does not exist yet, the answer is false.
bool same_file(const std::string& a, const std::string& b) {
  struct stat sa {};
  struct stat sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// Standard output appended to the input would be read back as more input.
bool stdout_is(const std::string& input) {
  struct stat si {};
  struct stat so {};
  // Only a regular file counts: a terminal may be input and output at once.
  return ::stat(input.c_str(), &si) == 0 && ::fstat(STDOUT_FILENO, &so) == 0 &&
         S_ISREG(si.st_mode) && si.st_dev == so.st_dev && si.st_ino == so.st_ino;
}

int is_the_input(const OutputRequest& r) {
  say("%sOutput file '%s' is the input file '%s'\n", kErrorTag.data(), r.name.c_str(),
      r.input.c_str());
  return -1;
}

// Anything but Y or y cancels, including the 0 that read_key returns at end of input. read_key
// skips Enter and blanks, so they do not answer.
bool answered_yes(const char* cancel_text) {
  const int key = read_key();
  if (key == 'Y' || key == 'y') {
    ask(" YES\n");
    return true;
  }
  ask("%s", cancel_text);
  return false;
}

// A file that holds audio is most likely an input typed where the output belongs: only a person
// at the terminal may let it go, whatever the overwrite mode.
int may_replace_audio(const OutputRequest& r, const char* kind) {
  if (::isatty(0) == 0 || is_standard_input(r.input)) {
    say("%sOutput file '%s' holds %s audio; it is not replaced without asking at a terminal\n",
        kErrorTag.data(), r.name.c_str(), kind);
    return -1;
  }
  ask("\nvqpenc: Output file '%s' holds %s audio, overwrite (Y/n)? ", r.name.c_str(), kind);
  return answered_yes("No!!!\n\n*** Canceled overwrite ***\n") ? 0 : -1;
}

int may_replace(const OutputRequest& r) {
  if (r.overwrite_mode == kNeverOverwrite) {
    say("%sOutput file '%s' already exists\n", kErrorTag.data(), r.name.c_str());
    return -1;
  }
  // Asked before the mode is looked at, so that kOverwrite does not skip the question for audio
  // files.
  if (const char* kind = audio_input_kind(r.name)) return may_replace_audio(r, kind);
  switch (r.overwrite_mode) {
    case kOverwrite:
      return 0;
    case kAskOverwrite:
      // The answer would be read from the audio itself.
      if (is_standard_input(r.input)) {
        say("%sOutput file '%s' already exists\n", kErrorTag.data(), r.name.c_str());
        return -1;
      }
      ask("\nvqpenc: Output file '%s' already exists, overwrite (Y/n)? ", r.name.c_str());
      return answered_yes("No!!!\n\n*** Canceled overwrite ***\n") ? 0 : -1;
    default:
      say("%sInvalid Write mode, internal error\n", kErrorTag.data());
      return -1;
  }
}

// The writer hands over whole word blocks; without a stdio buffer in between, a full disk
// fails the very write that met it, instead of a later flush that drops the data unnoticed.
void unbuffered(std::FILE* stream) {
  std::setvbuf(stream, nullptr, _IONBF, 0);
}

int cannot_create(const std::string& name) {
  say("%sCould not create output file '%s'\n", kErrorTag.data(), name.c_str());
  return -1;
}

// The file a name stands for: a link is followed, so that the link stays and its target is
// replaced.
std::string replaced_path(const std::string& name) {
  struct stat st {};
  if (::lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return name;
  char resolved[PATH_MAX];
  return ::realpath(name.c_str(), resolved) != nullptr ? std::string(resolved) : name;
}

// Gives "." for "out", "/" for "/out" and "a/b" for "a/b/out".
std::string folder_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The temporary file shares the target's folder, because rename cannot cross file systems.
// mkostemp writes the name it chose into temp. The suffix adds 11 bytes, so a 250-byte name would
// reach 261, above the common limit of 255; the short name is then tried.
int make_temp(std::string& temp, const std::string& path) {
  temp = path + ".tmp-XXXXXX";
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0 && errno == ENAMETOOLONG) {
    temp = folder_of(path) + "/.vqpenc-XXXXXX";
    fd = ::mkostemp(temp.data(), O_CLOEXEC);
  }
  return fd;
}

// mkostemp creates files for the owner alone, so the mode must be set: that of the replaced file,
// or 0666 less the umask, which gives 0644 for 022. The umask can only be read by changing it,
// hence the second call.
mode_t creation_mode(const struct stat* existing) {
  if (existing != nullptr) return existing->st_mode & 07777;
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

int open_replacement(OutputFile& out, const std::string& name, const struct stat* existing) {
  out.path = replaced_path(name);
  // A rename needs write permission on the folder only, so a write-protected target has to be
  // refused here.
  if (existing != nullptr && ::access(out.path.c_str(), W_OK) != 0) return cannot_create(name);
  const int fd = make_temp(out.temp, out.path);
  if (fd < 0) {
    // No file was created, so discard must find no name to unlink.
    out.temp.clear();
    return cannot_create(name);
  }
  guard_temp_file(out.temp.c_str());
  (void)::fchmod(fd, creation_mode(existing));
  out.stream = ::fdopen(fd, "wb");
  if (out.stream == nullptr) {
    ::close(fd);
    // temp stays set here; open_output then calls discard, which removes the file.
    return cannot_create(name);
  }
  return 0;
}

}  // namespace

int open_output(OutputFile& out, const OutputRequest& r) {
  // Drops whatever an earlier use of the object left open.
  out.discard();
  out.name = r.name;
  if (r.name == "-" || r.name == "/dev/stdout") {
    if (!is_standard_input(r.input) && stdout_is(r.input)) return is_the_input(r);
    out.stream = stdout;
    out.is_stdout = true;
    unbuffered(out.stream);
    return 0;
  }
  if (!is_standard_input(r.input) && same_file(r.input, r.name)) return is_the_input(r);
  struct stat st {};
  const bool exists = ::stat(r.name.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) {
    // Devices and pipes are written as they are; nothing is asked or probed.
    out.stream = std::fopen(r.name.c_str(), "wb");
    if (out.stream == nullptr) return cannot_create(r.name);
  } else {
    if (exists && may_replace(r) < 0) return -1;
    if (open_replacement(out, r.name, exists ? &st : nullptr) < 0) {
      out.discard();
      return -1;
    }
  }
  unbuffered(out.stream);
  return 0;
}

namespace {

// An error of 0 means that no errno belongs to the failure: ferror tells only that some earlier
// write failed.
int write_failed(OutputFile& out, int error) {
  if (error != 0)
    say("\n%sCould not write to the output file '%s': %s\n", kErrorTag.data(), out.name.c_str(),
        std::strerror(error));
  else
    say("\n%sCould not write to the output file '%s'\n", kErrorTag.data(), out.name.c_str());
  out.discard();
  return -1;
}

// Gives the output the access and modification times of a regular input file. It runs before the
// close, which changes nothing since the unbuffered stream has no data left to write.
void keep_modification_time(std::FILE* stream, const std::string& input) {
  struct stat st {};
  if (is_standard_input(input) || ::stat(input.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  const timespec times[2] = {st.st_atim, st.st_mtim};
  (void)::futimens(::fileno(stream), times);
}

}  // namespace

int commit_output(OutputFile& out, const std::string& input) {
  if (out.stream == nullptr) return -1;
  if (out.is_stdout) {
    // Cleared so that a failure known only from ferror is not reported with a stale errno.
    errno = 0;
    const bool bad = std::fflush(out.stream) != 0 || std::ferror(out.stream) != 0;
    const int error = errno;
    out.stream = nullptr;
    out.is_stdout = false;
    return bad ? write_failed(out, error) : 0;
  }
  if (std::ferror(out.stream) != 0) return write_failed(out, 0);
  if (!out.temp.empty()) keep_modification_time(out.stream, input);
  std::FILE* stream = out.stream;
  // fclose ends the stream even when it fails, so the pointer is cleared first; otherwise discard
  // would close it again.
  out.stream = nullptr;
  if (std::fclose(stream) != 0) return write_failed(out, errno);
  if (out.temp.empty()) return 0;
  if (::rename(out.temp.c_str(), out.path.c_str()) != 0) return write_failed(out, errno);
  release_temp_file();
  // The temporary name no longer exists after the rename, and clearing it keeps a later discard
  // from unlinking anything.
  out.temp.clear();
  out.path.clear();
  return 0;
}

const char* audio_input_kind(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  // O_NONBLOCK keeps the open from waiting should the name have become a pipe since the stat.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return nullptr;
  unsigned char b[12] = {};
  const ssize_t n = ::read(fd, b, sizeof b);
  ::close(fd);
  if (n < 4) return nullptr;
  struct Magic {
    const char* bytes;
    size_t offset;
    const char* kind;
  };
  static constexpr Magic kMagic[] = {
      {"WAVE", 8, "WAVE"},     {"RF64", 0, "WAVE"},      {"AIFF", 8, "AIFF"},
      {"AIFC", 8, "AIFF"},     {"fLaC", 0, "FLAC"},      {"wvpk", 0, "WavPack"},
      {"MAC ", 0, "Monkey's"}, {"OFR ", 0, "OptimFROG"}, {"ajkg", 0, "Shorten"},
      {"LPAC", 0, "LPAC"},     {"RKA", 0, "RK Audio"},   {"OggS", 0, "Ogg"},
  };
  for (const Magic& m : kMagic) {
    const size_t length = std::strlen(m.bytes);
    // The length test keeps a short file from being matched against bytes that were not read:
    // "WAVE" at offset 8 needs all 12.
    if (size_t(n) >= m.offset + length && std::memcmp(b + m.offset, m.bytes, length) == 0)
      return m.kind;
  }
  return nullptr;
}

}  // namespace varq::enc

#include "encoder/output_file.h"

#include "encoder/command_line.h"
#include "encoder/messages.h"
#include "encoder/settings.h"

namespace varq::enc {

void OutputFile::close() {
  if (stream != nullptr) {
    if (is_stdout)
      std::fflush(stream);
    else
      std::fclose(stream);
  }
  stream = nullptr;
  is_stdout = false;
}

namespace {

bool exists(const std::string& name) {
  std::FILE* f = std::fopen(name.c_str(), "rb");
  if (f == nullptr) return false;
  std::fclose(f);
  return true;
}

int may_replace(const std::string& name, int mode) {
  switch (mode) {
    case kOverwrite:
      return 0;
    case kNeverOverwrite:
      if (!exists(name)) return 0;
      say("%sOutput file '%s' already exists\n", kErrorTag.data(), name.c_str());
      return -1;
    case kAskOverwrite: {
      if (!exists(name)) return 0;
      ask("\nvqpenc: Output file '%s' already exists, overwrite (Y/n)? ", name.c_str());
      const int key = read_key();
      if (key == 'Y' || key == 'y') {
        ask(" YES\n");
        return 0;
      }
      ask("No!!!\n\n*** Canceled overwrite ***\n");
      return -1;
    }
    default:
      say("%sInvalid Write mode, internal error\n", kErrorTag.data());
      return -1;
  }
}

// The writer hands over whole word blocks; without a stdio buffer in between, a full disk
// fails the very write that met it, which is then waited out, instead of a later flush that
// drops the data unnoticed.
void unbuffered(std::FILE* stream) {
  std::setvbuf(stream, nullptr, _IONBF, 0);
}

}  // namespace

int open_output(OutputFile& out, const std::string& name, int overwrite_mode) {
  out.close();
  if (name == "-" || name == "/dev/stdout") {
    out.stream = stdout;
    out.is_stdout = true;
    unbuffered(out.stream);
    return 0;
  }
  if (name != "/dev/null" && may_replace(name, overwrite_mode) < 0) return -1;
  out.stream = std::fopen(name.c_str(), "wb");
  if (out.stream == nullptr) {
    say("%sCould not create output file '%s'\n", kErrorTag.data(), name.c_str());
    return -1;
  }
  unbuffered(out.stream);
  return 0;
}

}  // namespace varq::enc

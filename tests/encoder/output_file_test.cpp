#include "encoder/output_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "encoder/settings.h"
#include "support/test_support.h"

namespace varq::enc {
namespace {

// A write that the disk refuses must fail where the stream writer can see it and wait, not be
// taken into a buffer whose later flush loses it.
TEST(OutputFile, FullDiskRefusesTheWriteThatMeetsIt) {
  if (!varq::test::file_exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  OutputFile out;
  ASSERT_EQ(open_output(out, "/dev/full", kOverwrite), 0);
  const char block[64] = {};
  errno = 0;
  EXPECT_EQ(std::fwrite(block, 1, sizeof block, out.stream), 0u);
  EXPECT_EQ(errno, ENOSPC);
}

TEST(OutputFile, WrittenBytesAreInTheFileWithoutAFlush) {
  const std::string path = varq::test::scratch_dir("output_unbuffered") + "/out.vrq";
  OutputFile out;
  ASSERT_EQ(open_output(out, path, kOverwrite), 0);
  ASSERT_EQ(std::fwrite("VQX\x07", 1, 4, out.stream), 4u);
  EXPECT_EQ(varq::test::read_file(path).size(), 4u);
}

}  // namespace
}  // namespace varq::enc

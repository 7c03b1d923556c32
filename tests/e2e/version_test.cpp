// Every program answers --version with the one version of the build.
#include "common/version.h"

#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"

namespace {

TEST(Versions, AllFourProgramsPrintTheProjectVersion) {
  const std::string version = varq::project_version();
  EXPECT_FALSE(version.empty());
  for (const char* name : {"vqpenc", "vqpdec", "levelscan", "peakhist"}) {
    const varq::test::RunResult r = varq::test::run_program(name, {"--version"});
    EXPECT_EQ(r.exit_code, 0) << name;
    EXPECT_EQ(r.out, std::string(name) + " " + version + "\n") << name;
  }
}

}  // namespace

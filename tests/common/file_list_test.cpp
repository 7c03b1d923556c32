/*
 * Builds small directory trees and playlists in a scratch directory named after the running test,
 * expands argument lists that refer to them, and compares the result with the exact expected list,
 * order included. The fixture's expand() converts strings to the pointer list that
 * expand_file_list takes. The last two tests touch no files and so do without the fixture.
 */
#include "common/file_list.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace varq {
namespace {

class FileList : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test::scratch_dir(std::string("file_list_") +
                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  std::string touch(const std::string& relative) {
    const std::string path = dir_ + "/" + relative;
    // The path contains at least the "/" added after dir_, so rfind finds one and the parent
    // folders can be created before the file.
    const size_t slash = path.rfind('/');
    std::filesystem::create_directories(path.substr(0, slash));
    test::write_file(path, "x");
    return path;
  }
  static std::vector<std::string> expand(std::vector<std::string> args) {
    // These pointers refer into args, which is a copy owned by this call and stays unchanged until
    // the expansion returns.
    std::vector<const char*> ptrs;
    for (const std::string& a : args) ptrs.push_back(a.c_str());
    return expand_file_list(ptrs, kStreamExtensions);
  }
  std::string dir_;
};

TEST_F(FileList, DirectoryBecomesItsSortedStreamFiles) {
  touch("d/b.vrq");
  touch("d/A.vrq");
  touch("d/c.wav");
  touch("d/t.VRQ");  // extensions are case-sensitive
  touch("d/x/a.vqx");
  touch("d/x/old.vqp");
  touch("e/z.vrq");
  const std::string d = dir_ + "/d";
  // An expanded directory takes the place of its argument, so "plain" stays between the files of d
  // and those of e.
  EXPECT_EQ(expand({"prog", d + "/", "plain", dir_ + "/e/"}),
            (std::vector<std::string>{"prog", d + "/A.vrq", d + "/b.vrq", d + "/x/a.vqx",
                                      d + "/x/old.vqp", "plain", dir_ + "/e/z.vrq"}));
  // Without the trailing "/" the name is passed on as it is, existing or not.
  EXPECT_EQ(expand({"prog", d, dir_ + "/missing/"}), (std::vector<std::string>{"prog", d}));
  EXPECT_EQ(expand({"prog"}), (std::vector<std::string>{"prog"}));
}

TEST_F(FileList, LinksBackUpTheTreeDoNotLoop) {
  touch("d/s/one.vrq");
  // "up" leads back to d and "self" to d/s, so following either would reach one.vrq again; it must
  // be listed once.
  ASSERT_EQ(::symlink("..", (dir_ + "/d/s/up").c_str()), 0);
  ASSERT_EQ(::symlink(".", (dir_ + "/d/s/self").c_str()), 0);
  EXPECT_EQ(expand({dir_ + "/d/"}), (std::vector<std::string>{dir_ + "/d/s/one.vrq"}));
}

TEST_F(FileList, PlaylistEntries) {
  touch("lists/dummy");
  // The playlist extension is recognised in upper case too, unlike the stream extensions above.
  const std::string list = dir_ + "/lists/L.M3U";
  test::write_file(list,
                   "#EXTM3U\r\n"
                   "song one.vrq\r\n"
                   "\r\n"
                   "\n"
                   "sub/two.vrq\tignored tail\n"
                   " lead.vrq\n"
                   "/abs/three.vrq\n"
                   "C:/drive.vrq\n"
                   "\x01skipped\n"
                   "d/\n"
                   "last.vrq");  // cut by the end of the file
  const std::string p = dir_ + "/lists/";
  // Relative entries get the playlist's folder in front, and "C:/drive.vrq" counts as relative. A
  // tab ends an entry, a leading space belongs to it, and "d/" is passed on without being
  // expanded.
  EXPECT_EQ(expand({"prog", list, "after"}),
            (std::vector<std::string>{"prog", p + "song one.vrq", p + "sub/two.vrq",
                                      p + " lead.vrq", "/abs/three.vrq", p + "C:/drive.vrq",
                                      p + "d/", p + "last.vrq", "after"}));
  // A playlist that cannot be opened contributes nothing.
  EXPECT_EQ(expand({"prog", dir_ + "/none.m3u"}), (std::vector<std::string>{"prog"}));
}

TEST_F(FileList, PlaylistWithoutFolderAndOverlongEntries) {
  touch("list.m3u");
  const std::string too_long(kPathLimit + 10, 'a');
  test::write_file(dir_ + "/list.m3u", "one.vrq\n" + too_long + "\ntwo.vrq\n");
  const std::filesystem::path saved = std::filesystem::current_path();
  // With a bare "list.m3u" there is no folder to put in front, so entries come back unprefixed.
  // The working directory belongs to the whole process and is put back before the check.
  std::filesystem::current_path(dir_);
  const std::vector<std::string> got = expand({"list.m3u"});
  std::filesystem::current_path(saved);
  EXPECT_EQ(got, (std::vector<std::string>{"one.vrq", "two.vrq"}));
}

TEST(FileListPatterns, QuestionMarkMatchesAnyCharacter) {
  struct Case {
    const char* name;
    bool match;
  };
  const std::string_view patterns[] = {".vq?", ".vrq"};
  // The question mark stands for exactly one character and the match is tied to the end of the
  // name: "a.vqx" fits ".vq?", while "a.vrqx" fits neither pattern.
  const Case cases[] = {{"a.vqx", true}, {"a.vqp", true},  {"a.vrq", true}, {".vrq", true},
                        {"vrq", false},  {"a.VRQ", false}, {"a.vr", false}, {"a.vrqx", false}};
  for (const Case& c : cases) EXPECT_EQ(matches_extension(c.name, patterns), c.match) << c.name;
}

TEST(FileListArguments, MainShapedVector) {
  const char* argv[] = {"prog", "x", nullptr};
  ExpandedArguments args = expand_arguments(2, argv, kStreamExtensions);
  ASSERT_EQ(args.argc(), 2);
  EXPECT_STREQ(args.argv()[0], "prog");
  EXPECT_STREQ(args.argv()[1], "x");
  EXPECT_EQ(args.argv()[2], nullptr);
}

}  // namespace
}  // namespace varq

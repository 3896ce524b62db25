#include "platform/paths.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace kelto::platform::paths {
namespace {

TEST(Paths, Normalize) {
  const std::pair<const char*, const char*> cases[] = {
      {"a//b/./c/../d/", "a/b/d"},
      {"", "."},
      {".", "."},
      {"/", "/"},
      {"/..", "/"},
      {"/a/../..", "/"},
      {"../a", "../a"},
      {"a/../..", ".."},
      {"/x/y/", "/x/y"},
      {"./a/./b", "a/b"},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(normalize(in), out);
  }
}

TEST(Paths, JoinAndResolve) {
  EXPECT_EQ(join({"a", "b", "../c"}), "a/c");
  EXPECT_EQ(join({"a", "/abs", "x"}), "/abs/x");
  EXPECT_EQ(join({"", "a", ""}), "a");
  EXPECT_EQ(join({}), ".");
  auto resolved = resolve({"x", ".."});
  ASSERT_TRUE(resolved);
  EXPECT_EQ(*resolved, std::filesystem::current_path().string());
  EXPECT_EQ(resolve({"/etc", "hosts"}).value(), "/etc/hosts");
}

TEST(Paths, Components) {
  struct Case {
    const char* path;
    std::optional<std::string> base, dir, ext;
  };
  const Case cases[] = {
      {"/tmp/kelto-update/setup.exe", "setup.exe", "/tmp/kelto-update", "exe"},
      {"a/b.tar.gz", "b.tar.gz", "a", "gz"},
      {"/file", "file", "/", std::nullopt},
      {"dir/", "dir", std::nullopt, std::nullopt},
      {".hidden", ".hidden", std::nullopt, std::nullopt},
      {"/", std::nullopt, std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt, std::nullopt},
      {"a//b", "b", "a", std::nullopt},
  };
  auto opt = [](const Result<std::string>& r) {
    return r ? std::optional<std::string>(*r) : std::nullopt;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(opt(basename(c.path)), c.base);
    EXPECT_EQ(opt(dirname(c.path)), c.dir);
    EXPECT_EQ(opt(extname(c.path)), c.ext);
  }
  EXPECT_EQ(basename("/x/setup.exe", ".exe").value(), "setup");
  EXPECT_EQ(basename("/x/.exe", ".exe").value(), ".exe");
  EXPECT_TRUE(is_absolute("/a"));
  EXPECT_FALSE(is_absolute("a/b"));
  EXPECT_FALSE(is_absolute(""));
}

TEST(Paths, BaseDirectories) {
  AppInfo info;
  info.identifier = "example.kelto.insurance-risk";
  ::setenv("HOME", "/home/u", 1);
  ::unsetenv("XDG_CONFIG_HOME");
  ::setenv("TMPDIR", "/var/tmp", 1);
  EXPECT_EQ(resolve_directory(21, "", info).value(), "/home/u");
  EXPECT_EQ(resolve_directory(3, "x.json", info).value(), "/home/u/.config/x.json");
  EXPECT_EQ(resolve_directory(13, "", info).value(),
            "/home/u/.config/example.kelto.insurance-risk");
  EXPECT_EQ(resolve_directory(12, "f", info).value(), "/var/tmp/f");
  EXPECT_FALSE(resolve_directory(0, "", info));
  EXPECT_FALSE(resolve_directory(99, "", info));
  ::unsetenv("TMPDIR");
}

}  // namespace
}  // namespace kelto::platform::paths

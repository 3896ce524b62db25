// The main of every end-to-end test binary. Started outside the sandbox (by ctest or by hand),
// it starts itself again inside a fresh one, so each run, and with ctest each test case, gets
// its own network, display, keyring and files. Listing the tests needs no sandbox.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "e2e.hpp"

// The display the cases run on (kelto_add_e2e_test's DISPLAY): xvfb or weston.
#ifndef KELTO_E2E_DISPLAY
#define KELTO_E2E_DISPLAY "xvfb"
#endif

namespace {

bool only_lists(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--gtest_list_tests") return true;
  }
  return false;
}

// <build>/e2e-out/<program>/<test filter or "all">: one folder per ctest case.
std::filesystem::path out_dir_for(const std::string& program, int argc, char** argv) {
  std::string run = "all";
  constexpr std::string_view filter = "--gtest_filter=";
  for (int i = 1; i < argc; ++i) {
    std::string_view arg(argv[i]);
    if (arg.starts_with(filter)) run = arg.substr(filter.size());
  }
  for (char& c : run) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_') {
      c = '_';
    }
  }
  return std::filesystem::path(KELTO_BINARY_DIR) / "e2e-out" / program / run;
}

int enter_sandbox(int argc, char** argv) {
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    std::fprintf(stderr, "e2e: cannot find this program: %s\n", error.message().c_str());
    return 125;
  }
  const auto out = out_dir_for(self.filename().string(), argc, argv);
  std::filesystem::remove_all(out, error);
  std::filesystem::create_directories(out, error);

  std::vector<std::string> args{"bash",      KELTO_E2E_SANDBOX_SCRIPT, "--out", out.string(),
                                "--display", KELTO_E2E_DISPLAY};
  const auto& names = kelto::e2e::names();
  for (const auto* host :
       {&names.web_host, &names.sibling_host, &names.sub_host, &names.family_domain}) {
    args.insert(args.end(), {"--host", *host});
  }
  args.push_back("--");
  args.push_back(self.string());
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  std::vector<char*> c_args;
  for (auto& arg : args) c_args.push_back(arg.data());
  c_args.push_back(nullptr);
  execvp("bash", c_args.data());
  std::fprintf(stderr, "e2e: cannot start the sandbox: %s\n", std::strerror(errno));
  return 125;
}

}  // namespace

int main(int argc, char** argv) {
  const char* inside = std::getenv("KELTO_E2E_SANDBOX");
  if ((!inside || std::string_view(inside) != "1") && !only_lists(argc, argv)) {
    return enter_sandbox(argc, argv);
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

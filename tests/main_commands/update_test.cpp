/*
 * Checks self-update from its pure helpers up to the three page commands: name cleaning, chunk
 * decoding, percentages and installer command lines first, then begin, chunk and install driven
 * through an in-memory shell. Begin opens a private ".part" file under a per-name lock, chunk
 * decodes base64 and appends to it, and install checks the sizes, puts the file at the installer's
 * name and starts it. The three share one update slot in the shell, so each test has to call them
 * in that order, and a new begin replaces what the slot held. Fake programs on PATH record what
 * would have been launched, and a successful install makes the shell's loop end a little later.
 * The last test runs the exit timer in a child process, because it ends the process it runs in.
 */
#include "main/update.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>

#include "command_fixture.hpp"

namespace kelto::test {
namespace {

using nlohmann::json;
using update::clean_installer_name;
using update::decode_base64_chunk;

// ---------------------------------------------------------------- pure parts

// Padded standard base64, written plainly.
std::string base64(std::string_view raw) {
  static constexpr char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < raw.size(); i += 3) {
    // Packs up to three bytes into 24 bits. The cast matters: a plain char of 0x80 or more may be
    // negative, and its sign bits would spoil the higher groups. "A" gives 0x410000, whose top two
    // six-bit groups are both 16, so the output is "QQ==".
    std::uint32_t v = static_cast<unsigned char>(raw[i]) << 16;
    if (i + 1 < raw.size()) v |= static_cast<unsigned char>(raw[i + 1]) << 8;
    if (i + 2 < raw.size()) v |= static_cast<unsigned char>(raw[i + 2]);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += i + 1 < raw.size() ? alphabet[(v >> 6) & 63] : '=';
    out += i + 2 < raw.size() ? alphabet[v & 63] : '=';
  }
  return out;
}

TEST(DecodeBase64Chunk, AgreesWithAPlainEncoderOnLongMixedText) {
  std::string raw;
  // Multiplying by 7, an odd number, makes each round a permutation of all 256 byte values. A
  // round's 256 bytes leave a remainder of 1 when divided by 3, so every round also starts at
  // another place in the three-byte groups. The total of 10240 bytes leaves one byte over, so the
  // encoding ends in "==".
  for (int round = 0; round < 40; ++round) {
    for (int b = 0; b < 256; ++b) raw += static_cast<char>((b * 7 + round) & 0xff);
  }
  // White space at odd places breaks up the groups of four; the '=' ends it all.
  std::string encoded = base64(raw);
  std::string mixed;
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    // The steps 57, 13 and 31 are all odd, so over the long text each kind of white space falls at
    // every position within a group of four, not only between groups.
    if (i % 57 == 5) mixed += "\r\n";
    if (i % 13 == 2) mixed += '\t';
    if (i % 31 == 30) mixed += ' ';
    mixed += encoded[i];
  }
  EXPECT_EQ(decode_base64_chunk(mixed), raw);
  // A '-' is malformed anywhere before the first '='; here it comes after one, so it must not be
  // looked at.
  EXPECT_EQ(decode_base64_chunk(mixed + "=-not base64"), raw);
}

TEST(CleanInstallerName, KeepsTheLastComponentsSafeCharacters) {
  struct Case {
    std::string filename;
    std::string cleaned;
  };
  // Both slash kinds separate components, whatever the platform. What is left keeps ASCII letters,
  // digits, '-', '_' and '.', then loses its dots at both ends: "..exe" becomes "exe" and
  // ".hidden.appimage." becomes "hidden.appimage". An empty result is how a hopeless name shows,
  // and begin turns it into an error.
  const Case cases[] = {
      {"C:\\Downloads\\My Setup.exe", "MySetup.exe"},
      {"../../x.msi", "x.msi"},
      {"..exe", "exe"},
      {"setup.EXE", "setup.EXE"},
      {"archive/", ""},
      {"...", ""},
      {"", ""},
      {"a/b\\c.deb", "c.deb"},
      {".hidden.appimage.", "hidden.appimage"},
      {"نصب-1.2_x.deb", "-1.2_x.deb"},
      {"tab\there\n.exe", "tabhere.exe"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_installer_name(c.filename), c.cleaned) << c.filename;
}

TEST(CleanInstallerName, InstallerKindsAreMatchedWithoutCase) {
  EXPECT_TRUE(update::is_installer_kind("a.exe"));
  EXPECT_TRUE(update::is_installer_kind("a.MSI"));
  EXPECT_TRUE(update::is_installer_kind("Tool.AppImage"));
  EXPECT_TRUE(update::is_installer_kind("tool.deb"));
  // The dot is required and only the last extension counts. This is why begin refuses "..exe":
  // cleaning leaves "exe", a usable name of no known kind.
  EXPECT_FALSE(update::is_installer_kind("exe"));
  EXPECT_FALSE(update::is_installer_kind("tool.rpm"));
  EXPECT_FALSE(update::is_installer_kind("tool.exe.txt"));
}

TEST(DecodeBase64Chunk, FollowsTheChunkRules) {
  struct Case {
    std::string data;
    std::optional<std::string> bytes;
  };
  // An empty string means a valid chunk without bytes, nullopt a malformed one. A short last group
  // gives the whole bytes it holds: "QQ" is 12 bits, so one byte and four bits dropped, while a
  // lone "Q" has only six bits and gives nothing. "QUJDQU=DQUJDQUJD" stops at the '=' inside its
  // second group, giving "ABC" and then "A". The NUL case needs its explicit length, or the string
  // would end after "QU".
  const Case cases[] = {
      {"QUJD", "ABC"},
      {"QUI=", "AB"},
      {"QQ", "A"},
      {"Q", ""},
      {"", ""},
      {"QU JD", "ABC"},
      {"QUJD\r\n", "ABC"},
      {"\tQ\nU\rJ D", "ABC"},
      {"QUJD=!!", "ABC"},
      {"=QUJD", ""},
      {"QUJDQUJD", "ABCABC"},
      {"QUJ", "AB"},
      {"QUJ/", "AB\x7f"},
      // Non-zero leftover bits are accepted and dropped.
      {"QR", "A"},
      {"+/+/", std::string("\xfb\xff\xbf", 3)},
      // The same rules where whole groups are decoded eight characters at a time.
      {"QUJDQUJDQUJD", "ABCABCABC"},
      {"QUJDQU=DQUJDQUJD", "ABCA"},
      {"QUJDQUJDQUJDQU JDQUJD", "ABCABCABCABCABC"},
      {"QUJDQUJDQUJDQUJ-QUJD", std::nullopt},
      {"QUJDQUJDQUJDQUJDQUJ", "ABCABCABCABCAB"},
      {"QUJD-", std::nullopt},
      {"QUJD_", std::nullopt},
      {"QU!D", std::nullopt},
      {std::string("QU\0D", 4), std::nullopt},
      {"QUJD\x80", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_base64_chunk(c.data), c.bytes) << c.data;
}

TEST(UpdatePercent, RoundsHalfAwayFromZeroAndCaps) {
  struct Case {
    std::uint64_t received;
    std::uint64_t total;
    std::int32_t percent;
  };
  // 1 of 8 is 12.5 and goes up to 13; 1 of 200 is exactly 0.5 and gives 1, while 1 of 201 falls
  // just below and gives 0. A total of 0 stands for unknown and gives -1 whatever was received.
  // The UINT64_MAX row fails if the count is multiplied by 100 in 64 bits, where it would wrap.
  const Case cases[] = {
      {1, 8, 13},           {2, 3, 67},  {5, 4, 100}, {0, 0, -1},  {123, 0, -1},
      {0, 10, 0},           {1, 200, 1}, {1, 201, 0}, {4, 4, 100}, {1048576, 4194304, 25},
      {UINT64_MAX, 1, 100},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(update::update_percent(c.received, c.total), c.percent)
        << c.received << " of " << c.total;
  }
}

TEST(InstallerCommand, ProgramAndArgumentsByKind) {
  struct Case {
    std::string path;
    std::string program;
    std::vector<std::string> args;
  };
  // The extension is matched without case, but the path is passed on unchanged. The empty argument
  // after "start" takes the place of the window title, which start would otherwise take from a
  // quoted path. A path without an extension falls through to xdg-open.
  const Case cases[] = {
      {"/t/kelto-update/Setup.exe",
       "cmd",
       {"/C", "start", "", "/t/kelto-update/Setup.exe", "/S", "/UPDATE", "/R"}},
      {"/t/kelto-update/x.MSI",
       "cmd",
       {"/C", "start", "", "/t/kelto-update/x.MSI", "/S", "/UPDATE", "/R"}},
      {"/t/kelto-update/Tool.AppImage", "/t/kelto-update/Tool.AppImage", {}},
      {"/t/kelto-update/tool.deb", "xdg-open", {"/t/kelto-update/tool.deb"}},
      {"/t/kelto-update/", "xdg-open", {"/t/kelto-update/"}},
  };
  for (const auto& c : cases) {
    auto command = update::installer_command(c.path);
    EXPECT_EQ(command.program, c.program) << c.path;
    EXPECT_EQ(command.args, c.args) << c.path;
    EXPECT_EQ(command.stdin_mode, platform::os::Stdio::Inherit);
    EXPECT_EQ(command.stdout_mode, platform::os::Stdio::Null);
    EXPECT_EQ(command.stderr_mode, platform::os::Stdio::Null);
  }
}

// ---------------------------------------------------------------- the commands

std::string read_file(const fs::path& path) {
  // A missing file reads as an empty string, so tests that care about absence ask fs::exists
  // instead.
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// The helpers send real commands through the dispatcher, so argument errors show up in the replies
// just as the page would get them. A reply carries either a value or an error.
class UpdateCommands : public CommandFixture {
 protected:
  // Only computes the path. A test that puts something in the folder before the first begin has to
  // create the folder itself.
  fs::path folder() const { return cache_ / "kelto-update"; }
  // Where a download's bytes are until install puts them at the installer's name.
  fs::path part(const std::string& name) const { return folder() / ("." + name + ".part"); }

  std::shared_ptr<RecordedReply> begin(json args) { return call("kelto_update_begin", args); }
  // Takes the base64 text as it goes over the wire. The reply's value is the running total of
  // decoded bytes, not the size of this chunk.
  std::shared_ptr<RecordedReply> chunk(std::string data) {
    return call("kelto_update_chunk", json{{"data", data}});
  }
  std::shared_ptr<RecordedReply> install() { return call("kelto_update_install"); }

  // The main window's page listens to the progress events; events() gives the text of each
  // payload it received, so that the order of the members shows.
  void listen_to_progress() {
    const json args{{"event", update::UPDATE_PROGRESS_EVENT}, {"handler", 1}};
    // A failed ASSERT leaves only this helper, not the calling test; the test then fails on the
    // events it does not find.
    ASSERT_TRUE(call("plugin:event|listen", args)->value());
  }
  std::vector<std::string> events() {
    // Lets queued deliveries reach the page before they are read. The list is not cleared here, so
    // each call gives all events since the page began to listen.
    EXPECT_TRUE(app_->run_until_idle());
    std::vector<std::string> texts;
    for (const auto& delivery : app_->window("main")->page_events) {
      texts.push_back(delivery.payload.dump());
    }
    return texts;
  }

  // Waits for the exit timer's exit and gives how long it took from `since`.
  std::chrono::milliseconds wait_for_exit(std::chrono::steady_clock::time_point since) {
    // The 30 seconds only bound a hang. On a timeout the test is marked as failed and the elapsed
    // time is still returned.
    EXPECT_TRUE(app_->run_until([&] { return app_->loop_ended(); }, std::chrono::seconds(30)));
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 since);
  }
};

TEST_F(UpdateCommands, BeginCreatesAnEmptyPrivateFileInAPrivateFolderOfTheUsersCache) {
  auto reply = begin({{"filename", "C:\\Downloads\\My Setup.exe"}, {"total", 10}});
  // The answer already names the final path, although the bytes go to the ".part" file until
  // install.
  ASSERT_EQ(reply->value(), json((folder() / "MySetup.exe").native()));
  // Nothing has the installer's name before install.
  EXPECT_FALSE(fs::exists(folder() / "MySetup.exe"));
  EXPECT_EQ(fs::file_size(part("MySetup.exe")), 0u);
  // The cache folder was missing: it is made private like the download folder.
  for (const fs::path& dir : {cache_, folder()}) {
    // lstat does not follow links, so a symbolic link in place of either folder would fail the
    // directory check below.
    struct stat info {};
    ASSERT_EQ(::lstat(dir.c_str(), &info), 0) << dir;
    EXPECT_TRUE(S_ISDIR(info.st_mode)) << dir;
    EXPECT_EQ(info.st_mode & 0777, 0700u) << dir;
    EXPECT_EQ(info.st_uid, ::geteuid()) << dir;
  }
  EXPECT_FALSE(fs::exists(temp_ / "kelto-update"));
}

TEST_F(UpdateCommands, BeginRejectsBadNamesBeforeTouchingTheDisk) {
  struct Case {
    json args;
    std::string error;
  };
  // The long name is 125 + 4 = 129 bytes, one over the limit. The rows with a bad total have a
  // good filename, so it is the total alone that stops them.
  const Case cases[] = {
      {{{"filename", "archive/"}}, "bad installer name"},
      {{{"filename", "..."}}, "bad installer name"},
      {{{"filename", std::string(125, 'a') + ".exe"}}, "bad installer name"},
      {{{"filename", "..exe"}}, "unsupported installer kind"},
      {{{"filename", "tool.rpm"}}, "unsupported installer kind"},
      {json::object(),
       "invalid args `filename` for command `kelto_update_begin`: command kelto_update_begin "
       "missing required key filename"},
      {{{"filename", 5}},
       "invalid args `filename` for command `kelto_update_begin`: invalid type: integer `5`, "
       "expected a string"},
      {{{"filename", "a.exe"}, {"total", -1}},
       "invalid args `total` for command `kelto_update_begin`: invalid value: integer `-1`, "
       "expected u64"},
      {{{"filename", "a.exe"}, {"total", 1.5}},
       "invalid args `total` for command `kelto_update_begin`: invalid type: floating point "
       "`1.5`, expected u64"},
  };
  for (const auto& c : cases) EXPECT_EQ(begin(c.args)->error(), c.error) << c.args.dump();
  // No folder means that each refusal came before any file work.
  EXPECT_FALSE(fs::exists(folder()));
  // The slot is still empty.
  EXPECT_EQ(install()->error(), "no download in progress");
}

TEST_F(UpdateCommands, NameLengthLimitIs128Bytes) {
  // 124 + 4 = 128 bytes, the longest name accepted; one more 'a' is refused.
  std::string name128 = std::string(124, 'a') + ".exe";
  std::string name129 = std::string(125, 'a') + ".exe";
  EXPECT_EQ(begin({{"filename", name129}})->error(), "bad installer name");
  EXPECT_EQ(begin({{"filename", name128}})->value(), json((folder() / name128).native()));
}

TEST_F(UpdateCommands, ChunksAppendReportProgressAndInstallChecksSizes) {
  listen_to_progress();
  // The chunks below decode to 1, 3, 0 and 5 bytes, so the count runs 1, 4, 4, 9 against an
  // announced 8. The percentages follow: 12.5 rounds to 13, 4 of 8 is 50, and 112.5 is capped at
  // 100. Going over the total is not an error for chunk; install is what refuses it.
  ASSERT_TRUE(begin({{"filename", "tool.deb"}, {"total", 8}})->value());
  EXPECT_EQ(chunk("QQ")->value(), json(1));        // "A"
  EXPECT_EQ(chunk("QUJD\r\n")->value(), json(4));  // "ABC"
  EXPECT_EQ(chunk("")->value(), json(4));          // nothing, still an event
  EXPECT_EQ(chunk("QUJDREU=")->value(), json(9));  // "ABCDE": one more than announced
  EXPECT_EQ(read_file(part("tool.deb")), "AABCABCDE");
  const std::vector<std::string> expected{
      R"({"received":1,"total":8,"percent":13})",
      R"({"received":4,"total":8,"percent":50})",
      R"({"received":4,"total":8,"percent":50})",
      R"({"received":9,"total":8,"percent":100})",
  };
  EXPECT_EQ(events(), expected);
  EXPECT_EQ(install()->error(), "size mismatch");
  EXPECT_FALSE(app_->loop_ended());
}

TEST_F(UpdateCommands, ChunkRejections) {
  // Decoding comes first, so a malformed chunk is named even with no download.
  EXPECT_EQ(chunk("QUJD-")->error(), "bad base64");
  // Well-formed this time, so it gets past decoding and meets the empty slot.
  EXPECT_EQ(chunk("QUJD")->error(), "no download in progress");
  EXPECT_EQ(call("kelto_update_chunk")->error(),
            "invalid args `data` for command `kelto_update_chunk`: command kelto_update_chunk "
            "missing required key data");
  EXPECT_EQ(call("kelto_update_chunk", platform::Bytes{1, 2})->error(),
            "invalid args `data` for command `kelto_update_chunk`: command kelto_update_chunk "
            "expected a value for key data but the IPC call used a bytes payload");

  ASSERT_TRUE(begin({{"filename", "tool.deb"}})->value());
  EXPECT_EQ(chunk("QUJD")->value(), json(3));
  EXPECT_EQ(chunk("QU!D")->error(), "bad base64");
  // The malformed chunk added nothing, not even the bytes before its bad character.
  EXPECT_EQ(read_file(part("tool.deb")), "ABC");
  // The file went away under the download: the system's text, and the count stays.
  fs::remove(part("tool.deb"));
  // The error also shows that chunk does not create the file again: a fresh file would hold only
  // the later bytes and lack the first three.
  EXPECT_EQ(chunk("QUJD")->error(), "No such file or directory");
  EXPECT_EQ(install()->error(), "incomplete download");
}

TEST_F(UpdateCommands, UnknownTotalGivesPercentMinusOneAndSkipsTheTotalCheck) {
  listen_to_progress();
  fake_program("xdg-open");
  // A null total is accepted like a missing one and is reported to the page as 0.
  ASSERT_TRUE(begin({{"filename", "tool.deb"}, {"total", nullptr}})->value());
  EXPECT_EQ(chunk("QUJD")->value(), json(3));
  ASSERT_EQ(events().size(), 1u);
  EXPECT_EQ(events()[0], R"({"received":3,"total":0,"percent":-1})");
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(install()->value(), json((folder() / "tool.deb").native()));
  // Only a lower bound, so a slow machine cannot fail it. The clock was read before install, so
  // the measured time covers the timer's whole delay.
  EXPECT_GE(wait_for_exit(started), std::chrono::milliseconds(900));
  EXPECT_EQ(app_->exit_code(), 0);
}

TEST_F(UpdateCommands, InstallRejectsMissingEmptyOrTruncatedFiles) {
  // An empty slot and an empty download are told apart: this error is for no begin at all, the
  // next one for a begin without bytes.
  EXPECT_EQ(install()->error(), "no download in progress");
  ASSERT_TRUE(begin({{"filename", "tool.deb"}})->value());
  EXPECT_EQ(install()->error(), "incomplete download");  // empty
  EXPECT_EQ(chunk("QUJD")->value(), json(3));
  // The slot has counted 3 bytes and the file now has 2. No total was announced, so it is the
  // comparison of count and file that catches this.
  fs::resize_file(part("tool.deb"), 2);  // another program truncated it
  EXPECT_EQ(install()->error(), "incomplete download");
  fs::remove(part("tool.deb"));
  EXPECT_EQ(install()->error(), "incomplete download");
  // A refused install must not leave anything under the installer's name.
  EXPECT_FALSE(fs::exists(folder() / "tool.deb"));
}

TEST_F(UpdateCommands, DebOpensWithXdgOpenThenTheShellExitsWithZero) {
  fake_program("xdg-open");
  ASSERT_TRUE(begin({{"filename", "tool.deb"}, {"total", 3}})->value());
  ASSERT_EQ(chunk("QUJD")->value(), json(3));
  auto started = std::chrono::steady_clock::now();
  auto reply = install();
  fs::path path = folder() / "tool.deb";
  // The page has its answer before the exit.
  EXPECT_EQ(reply->value(), json(path.native()));
  EXPECT_FALSE(app_->loop_ended());
  // The opener is a process of its own that install does not wait for, so its record may come
  // after the reply.
  EXPECT_EQ(wait_for_runs(1), (std::vector<ProgramRun>{{"xdg-open", {path.native()}}}));
  EXPECT_GE(wait_for_exit(started), std::chrono::milliseconds(900));
  EXPECT_EQ(app_->exit_code(), 0);
}

TEST_F(UpdateCommands, AnInstallerThatCannotStartKeepsTheShellRunning) {
  struct Case {
    std::string filename;
    std::string error;
  };
  // PATH holds neither xdg-open nor cmd.
  const Case cases[] = {
      {"tool.deb", "Failed to start installer: No such file or directory"},
      {"Setup.exe", "Failed to start installer: No such file or directory"},
      {"Setup.msi", "Failed to start installer: No such file or directory"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(begin({{"filename", c.filename}})->value());
    ASSERT_EQ(chunk("QUJD")->value(), json(3));
    // By the time the start fails, the file already has the installer's name. The second call
    // therefore has to work from there and not ask for the ".part" file again.
    EXPECT_EQ(install()->error(), c.error) << c.filename;
    // The download stays: the page may try again.
    EXPECT_EQ(install()->error(), c.error) << c.filename;
  }
  // Gives a wrongly started exit a chance to show: an install that failed must leave the loop
  // running.
  EXPECT_TRUE(app_->run_until_idle());
  EXPECT_FALSE(app_->loop_ended());
}

TEST_F(UpdateCommands, AppImageIsMadeExecutableAndStartedItself) {
  // The downloaded file is itself the program here: a script that writes its own record to the
  // log, without arguments. If it were not made executable, it could not start and no record would
  // come.
  std::string installer = "#!/bin/sh\nprintf 'appimage\\036' >> '" + log_.native() + "'\n";
  ASSERT_TRUE(begin({{"filename", "Kelto.AppImage"}, {"total", installer.size()}})->value());
  // Two chunks, as the page sends them.
  std::size_t half = installer.size() / 2;
  // Each half is encoded by itself and may end in '='. That is fine because padding ends only its
  // own chunk, and the next one starts a fresh group.
  ASSERT_TRUE(chunk(base64(installer.substr(0, half)))->value());
  ASSERT_EQ(chunk(base64(installer.substr(half)))->value(), json(installer.size()));
  auto started = std::chrono::steady_clock::now();
  fs::path path = folder() / "Kelto.AppImage";
  EXPECT_EQ(install()->value(), json(path.native()));
  EXPECT_NE(fs::status(path).permissions() & fs::perms::owner_exec, fs::perms::none);
  EXPECT_EQ(wait_for_runs(1), (std::vector<ProgramRun>{{"appimage", {}}}));
  EXPECT_GE(wait_for_exit(started), std::chrono::milliseconds(900));
  EXPECT_EQ(app_->exit_code(), 0);
}

TEST_F(UpdateCommands, ANewBeginStartsOverAndTruncates) {
  ASSERT_TRUE(begin({{"filename", "a.deb"}})->value());
  ASSERT_EQ(chunk("QUJD")->value(), json(3));
  // Replaces the slot's download: the count starts again from 0, so the next one-byte chunk
  // answers 1 and not 4.
  ASSERT_TRUE(begin({{"filename", "b.deb"}, {"total", 1}})->value());
  EXPECT_EQ(chunk("QQ")->value(), json(1));
  EXPECT_EQ(read_file(part("a.deb")), "ABC");  // left on disk, forgotten
  ASSERT_TRUE(begin({{"filename", "a.deb"}})->value());
  // Begin empties a leftover ".part" file, so bytes from the forgotten download cannot end up in
  // front of the new ones.
  EXPECT_EQ(fs::file_size(part("a.deb")), 0u);
  EXPECT_EQ(chunk("QQ")->value(), json(1));
  // The same name again from this shell: it still holds the name.
  ASSERT_TRUE(begin({{"filename", "a.deb"}})->value());
  EXPECT_EQ(chunk("QUJD")->value(), json(3));
  EXPECT_EQ(read_file(part("a.deb")), "ABC");
}

// A fake xdg-open that records the bytes of the file it was given, as it reads them, in one
// write, so that a reader never sees half a record.
void content_recording_opener(const fs::path& bin, const fs::path& log) {
  std::ofstream script(bin / "xdg-open");
  // The file's content is logged where an argument would be, so a run reads as {"xdg-open",
  // {"ABC"}}. The shell's $(...) drops trailing newlines, so test bytes should not end in one. cat
  // has its full path because the script cannot count on PATH to find it.
  script << "#!/bin/sh\nbytes=$(/bin/cat \"$1\")\nprintf 'xdg-open\\037%s\\036' \"$bytes\" >> '"
         << log.native() << "'\n";
  script.close();
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
}

TEST_F(UpdateCommands, InstallStartsTheBytesThisShellReceivedWhateverHadTheName) {
  content_recording_opener(bin_, log_);
  fs::path installer = folder() / "tool.deb";
  ASSERT_TRUE(begin({{"filename", "tool.deb"}, {"total", 3}})->value());
  ASSERT_EQ(chunk("QUJD")->value(), json(3));
  // Someone else's bytes of the same size under the installer's name.
  std::ofstream(installer) << "XYZ";
  // Both contents are 3 bytes long, so a size check on the installer's name would accept the wrong
  // ones. Install has to replace that file with its own ".part" file.
  EXPECT_EQ(install()->value(), json(installer.native()));
  EXPECT_EQ(wait_for_runs(1), (std::vector<ProgramRun>{{"xdg-open", {"ABC"}}}));
  EXPECT_EQ(read_file(installer), "ABC");
  EXPECT_FALSE(fs::exists(part("tool.deb")));
  // The install succeeded, so an exit is on its way; waiting lets it arrive while the test's shell
  // still exists.
  wait_for_exit(std::chrono::steady_clock::now());
}

TEST_F(UpdateCommands, AnInstallThatCouldNotStartIsTriedAgainWithTheSameFile) {
  ASSERT_TRUE(begin({{"filename", "tool.deb"}, {"total", 3}})->value());
  ASSERT_EQ(chunk("QUJD")->value(), json(3));
  EXPECT_EQ(install()->error(), "Failed to start installer: No such file or directory");
  // The failed start came after the file was put in place, so the retry below starts these same
  // bytes without a new download.
  EXPECT_EQ(read_file(folder() / "tool.deb"), "ABC");
  content_recording_opener(bin_, log_);
  EXPECT_TRUE(install()->value());
  EXPECT_EQ(wait_for_runs(1), (std::vector<ProgramRun>{{"xdg-open", {"ABC"}}}));
  wait_for_exit(std::chrono::steady_clock::now());
}

TEST_F(UpdateCommands, ANameHeldByAnotherDownloadIsRefusedUntilItsLockGoes) {
  // Makes the download folder, which the open below relies on, and gives this shell a download
  // that the refused begin must leave alone.
  ASSERT_TRUE(begin({{"filename", "other.deb"}})->value());
  // Another process's download of tool.deb: its lock on the name.
  int held = ::open((folder() / ".tool.deb.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  // A flock lock belongs to the open file, not to the process, so this descriptor blocks the
  // shell's own open of the lock file even though both are in one process.
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  std::ofstream(part("tool.deb")) << "theirs";
  EXPECT_EQ(begin({{"filename", "tool.deb"}})->error(), update::INSTALLER_BUSY);
  // Nothing of theirs is touched, and this shell's own download goes on.
  EXPECT_EQ(read_file(part("tool.deb")), "theirs");
  // The slot still holds other.deb: a refused begin does not replace the current download.
  EXPECT_EQ(chunk("QUJD")->value(), json(3));
  EXPECT_EQ(read_file(part("other.deb")), "ABC");
  ::close(held);
  // Closing the only descriptor released the lock. Now the name can be taken, and the other
  // download's leftover "theirs" is cut to nothing.
  ASSERT_TRUE(begin({{"filename", "tool.deb"}})->value());
  EXPECT_EQ(fs::file_size(part("tool.deb")), 0u);
}

// ---------------------------------------------------------------- the private folder

TEST_F(UpdateCommands, AFolderOthersCouldEnterIsNarrowed) {
  fs::create_directories(folder());
  // Sets the mode to 0777 outright, whatever the umask is; begin must bring it down to 0700 and
  // not merely accept the existing folder.
  fs::permissions(folder(), fs::perms::all);
  ASSERT_TRUE(begin({{"filename", "tool.deb"}})->value());
  EXPECT_EQ(fs::status(folder()).permissions(), fs::perms::owner_all);
}

TEST_F(UpdateCommands, PlantedLinksAreNeverFollowed) {
  content_recording_opener(bin_, log_);
  fs::path elsewhere = root_ / "elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directories(cache_);
  fs::create_directory_symlink(elsewhere, folder());
  // The link leads to a real directory, so this error can only come from looking at the link
  // itself and not at its target.
  EXPECT_EQ(begin({{"filename", "tool.deb"}})->error(), "Not a directory");
  EXPECT_TRUE(fs::is_empty(elsewhere));
  // Removes the link, not the directory it points to.
  fs::remove(folder());

  fs::create_directories(folder());
  fs::permissions(folder(), fs::perms::owner_all);
  // One known byte in the target: if any later step wrote through a link, the final comparison
  // with "x" would show it.
  std::ofstream(elsewhere / "target").put('x');
  // A link at the lock's name refuses the download; links at the private file's name and at the
  // installer's name are replaced, never written through.
  fs::create_symlink(elsewhere / "target", folder() / ".tool.deb.lock");
  EXPECT_EQ(begin({{"filename", "tool.deb"}})->error(), "Too many levels of symbolic links");
  fs::remove(folder() / ".tool.deb.lock");
  fs::create_symlink(elsewhere / "target", part("tool.deb"));
  fs::create_symlink(elsewhere / "target", folder() / "tool.deb");
  ASSERT_TRUE(begin({{"filename", "tool.deb"}, {"total", 3}})->value());
  ASSERT_EQ(chunk("QUJD")->value(), json(3));
  ASSERT_TRUE(install()->value());
  EXPECT_EQ(wait_for_runs(1), (std::vector<ProgramRun>{{"xdg-open", {"ABC"}}}));
  EXPECT_FALSE(fs::is_symlink(folder() / "tool.deb"));
  EXPECT_EQ(read_file(elsewhere / "target"), "x");
  wait_for_exit(std::chrono::steady_clock::now());
}

TEST_F(UpdateCommands, AnotherUsersFolderInTheSharedTemporaryFolderIsNoObstacle) {
  // Before, the folder was looked for here: what is there now does not matter.
  std::ofstream(temp_ / "kelto-update") << "not a folder";
  ASSERT_TRUE(begin({{"filename", "tool.deb"}})->value());
  // The part above needs no rights and has already run for every user; only the handover below is
  // skipped.
  if (::geteuid() != 0) GTEST_SKIP() << "handing a folder to another user needs root";
  fs::remove(temp_ / "kelto-update");
  fs::create_directories(temp_ / "kelto-update");
  fs::permissions(temp_ / "kelto-update", fs::perms::owner_all);
  // Any user id but the running one would do here.
  ASSERT_EQ(::chown((temp_ / "kelto-update").c_str(), 65534, 65534), 0);
  ASSERT_TRUE(begin({{"filename", "tool.deb"}})->value());
}

TEST_F(UpdateCommands, AForeignFolderInTheCacheIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "handing a folder to another user needs root";
  fs::create_directories(folder());
  fs::permissions(folder(), fs::perms::owner_all);
  ASSERT_EQ(::chown(folder().c_str(), 65534, 65534), 0);
  // The mode is already 0700, and root passes the system's own permission checks, so the refusal
  // has to come from comparing the folder's owner with the current user.
  EXPECT_EQ(begin({{"filename", "tool.deb"}})->error(), "Permission denied");
}

TEST_F(UpdateCommands, AFolderThatCannotBeMadeGivesTheSystemsText) {
  // The cache folder is a plain file, so the folder cannot be made in it.
  fs::path file = root_ / "plain";
  std::ofstream(file).put('x');
  ::setenv("XDG_CACHE_HOME", file.c_str(), 1);
  auto reply = begin({{"filename", "tool.deb"}});
  // Dereferencing an empty optional is undefined, so the test stops here if begin succeeded.
  ASSERT_TRUE(reply->error());
  EXPECT_EQ(*reply->error(), "Not a directory");
}

TEST_F(UpdateCommands, TheFolderIsInTheCacheTheBaseDirectoryRulesName) {
  std::string home = (root_ / "home").native();
  struct Case {
    std::optional<std::string> cache;
    std::optional<std::string> home;
    std::string base;
  };
  const Case cases[] = {
      {cache_.native(), home, cache_.native()},
      // A relative or empty value is ignored.
      {"relative/cache", home, home + "/.cache"},
      {"", home, home + "/.cache"},
      {std::nullopt, home, home + "/.cache"},
  };
  for (const auto& c : cases) {
    // Keeps unset and set-but-empty apart, since both are cases in the table and both must fall
    // back to HOME.
    auto set = [](const char* name, const std::optional<std::string>& value) {
      if (value) {
        ::setenv(name, value->c_str(), 1);
      } else {
        ::unsetenv(name);
      }
    };
    set("XDG_CACHE_HOME", c.cache);
    set("HOME", c.home);
    EXPECT_EQ(update::download_base(), fs::path(c.base)) << c.cache.value_or("(unset)");
    // Goes beyond the computed path: the folder is really made there, together with a missing
    // ".cache". The last three rows reach the same file, which works because this shell still
    // holds its name.
    EXPECT_EQ(begin({{"filename", "tool.deb"}})->value(),
              json((fs::path(c.base) / "kelto-update" / "tool.deb").native()));
  }
  // Without either, the user's home from the password database.
  ::unsetenv("XDG_CACHE_HOME");
  ::unsetenv("HOME");
  const passwd* entry = ::getpwuid(::geteuid());
  ASSERT_NE(entry, nullptr);
  // Compares the path only. A begin here would write into the real home of whoever runs the tests.
  EXPECT_EQ(update::download_base(), fs::path(entry->pw_dir) / ".cache");
}

TEST_F(UpdateCommands, WithoutTheSlotTheCommandsSayWhy) {
  // A shell whose setup registered no slot.
  platform::PlatformConfig config;
  config.invoke_handler = CommandDispatcher{};
  config.setup = [](platform::App& app) -> platform::Result<void> {
    platform::WindowConfig main;
    main.label = "main";
    if (auto built = app.build_window(std::move(main)); !built)
      return std::unexpected(built.error());
    return {};
  };
  // Replaces the fixture's shell, so call() below goes to this one. The new shell is built before
  // the assignment destroys the old one.
  app_ = std::make_unique<TestApp>(std::move(config));
  ASSERT_TRUE(app_->run_setup());
  for (const char* command : {"kelto_update_begin", "kelto_update_chunk", "kelto_update_install"}) {
    // The arguments satisfy begin and chunk alike, so neither can stop at a missing key before it
    // gets to the slot.
    auto reply = call(command, json{{"filename", "a.deb"}, {"data", ""}});
    ASSERT_TRUE(reply->error()) << command;
    // Looks only for the slot's type name, so the rest of the message may change freely.
    EXPECT_NE(reply->error()->find("UpdateSlot"), std::string::npos) << *reply->error();
  }
}

// ---------------------------------------------------------------- the exit timer

TEST(ExitTimer, EndsTheProcessWithZeroWhenTheLoopIsGone) {
  // In this style the child runs the test binary afresh instead of going on from a bare fork,
  // which is unreliable once other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child must end with 0 from inside run_exit_timer. If the timer returned instead,
  // std::exit(3) would give a different code and fail the test.
  EXPECT_EXIT(
      {
        platform::App app = [] {
          // The shell is destroyed as the lambda returns, so the handle outlives its loop and the
          // timer has no loop left to ask for an exit.
          TestApp gone;
          return gone.app();
        }();
        update::run_exit_timer(update::ExitTimer{app, std::chrono::nanoseconds(0)});
        std::exit(3);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kelto::test

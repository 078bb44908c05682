/*
 * Tests downloads from their pure helpers up to whole runs on a real folder. A run goes through
 * start, which creates a hidden temporary file, then the data written into it as the engine would,
 * then either finish, which moves it to the first free numbered name, or end, which removes it.
 * The fixture uses the real Linux file operations in a temporary folder, while scripted operations
 * produce failures that are hard to cause on a disk. The text, buttons and notices shown to the
 * user are derived from a download's state and are checked separately.
 */
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "download/download.h"
#include "fakes/file_text.h"
#include "fakes/temp_dir.h"
#include "platform/linux/download_files.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

std::string read(const fs::path& file) { return testing::read_text(file); }
void write(const fs::path& file, const std::string& text) { testing::write_text(file, text); }
// A folder that does not exist gives an empty list, because the download folder is missing until
// the first start. Expected lists put "name (1).csv" before "name.csv", since a space sorts before
// a dot.
std::vector<std::string> names_in(const fs::path& folder) {
  return fs::exists(folder) ? testing::folder_names(folder) : std::vector<std::string>{};
}

TEST(DownloadFolder, TheDesktopsFolderOrDownloadsInHome) {
  EXPECT_EQ(download_folder(fs::path("/home/u/Fetched"), "/home/u"), fs::path("/home/u/Fetched"));
  EXPECT_EQ(download_folder(std::nullopt, "/home/u"), fs::path("/home/u/Downloads"));
  // A relative path is treated like no setting at all, so the result does not depend on the
  // working directory.
  EXPECT_EQ(download_folder(fs::path("relative"), "/home/u"), fs::path("/home/u/Downloads"));
}

TEST(SafeFileName, KeepsTheNameInTheFolderAndReadable) {
  struct Case {
    std::string suggested;
    std::string name;
  };
  const std::string long_stem(1000, 'l');
  const std::string e_acute = "\u00e9";  // two bytes
  // Each separator, control or direction character becomes one underscore, however many bytes it
  // takes, while invalid UTF-8 gives one underscore per byte: the three bytes of an encoded
  // surrogate give three. Leading dots and spaces are dropped, so "../../x" loses its first two
  // dots and becomes "_.._x"; a name with nothing left becomes "download". A long stem is
  // shortened to leave room for ".txt", but an extension of 40 letters is not kept and the cut
  // name is all stem.
  const Case cases[] = {
      {"report.csv", "report.csv"},
      {"../../x", "_.._x"},
      {"..\\..\\x", "_.._x"},
      {"/etc/passwd", "_etc_passwd"},
      {".bashrc", "bashrc"},
      {"...", "download"},
      {"", "download"},
      {"   ", "download"},
      {" . .hidden", "hidden"},
      {"name.csv   ", "name.csv"},
      {"a\x07"
       "b\nc\x1b\x7f.txt",
       "a_b_c__.txt"},
      {"tab\there", "tab_here"},
      {"invoice\u202Etxt.exe", "invoice_txt.exe"},
      {"a\u200Eb\u2066c\u2028d", "a_b_c_d"},
      {"c1\u0085control", "c1_control"},
      {"\xff\xfe"
       "bad.txt",
       "__bad.txt"},
      {"\xc3(", "_("},
      {"\xed\xa0\x80surrogate", "___surrogate"},
      {"cut\xe2\x82", "cut__"},
      {"\xf0\x9f\x98x", "___x"},
      {"h\u00e9llo w\u00f6rld \U0001F600.txt", "h\u00e9llo w\u00f6rld \U0001F600.txt"},
      {long_stem + ".txt", std::string(MAX_NAME_BYTES - 4, 'l') + ".txt"},
      {long_stem, std::string(MAX_NAME_BYTES, 'l')},
      {long_stem + "." + std::string(40, 'e'), std::string(MAX_NAME_BYTES, 'l')},
  };
  for (const auto& c : cases) {
    // Only the start of the name goes into the trace, as some of the names are a thousand bytes
    // long.
    SCOPED_TRACE(c.suggested.substr(0, 40));
    EXPECT_EQ(safe_file_name(c.suggested), c.name);
  }
  // A shortened name never ends inside a character.
  std::string wide;
  for (int i = 0; i < 300; ++i) {
    wide += e_acute;
  }
  // The leading "x" puts each two-byte character at an odd offset, so a stem limit that is even
  // falls in the middle of one. The whole character must then go, which is why the size is checked
  // as at most the limit and not as equal to it.
  const std::string cut = safe_file_name("x" + wide + ".pdf");
  EXPECT_LE(cut.size(), MAX_NAME_BYTES);
  EXPECT_TRUE(cut.ends_with(e_acute + ".pdf")) << cut;
}

TEST(NumberedName, TheNumberGoesBeforeTheExtension) {
  struct Case {
    std::string name;
    unsigned number;
    std::string numbered;
  };
  // Number 0 means the name as it is. Otherwise the number goes before the last dot only, so
  // "a.tar.gz" with 1 becomes "a.tar (1).gz", and a name without a dot gets it at the end.
  const Case cases[] = {
      {"name.csv", 0, "name.csv"},     {"name.csv", 1, "name (1).csv"}, {"name.csv", 12, "name (12).csv"},
      {"archive", 2, "archive (2)"},   {"a.tar.gz", 1, "a.tar (1).gz"}, {"bashrc", 1, "bashrc (1)"},
      {"download", 3, "download (3)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(numbered_name(c.name, c.number), c.numbered);
  }
}

// The members depend on their order: folder is built from temp, and downloads from folder.
// Destruction runs the other way, so the temporary directory outlives the downloads in it. The
// ".engine" suffix names a side file that the engine may keep next to each temporary file.
class DownloadsInAFolder : public ::testing::Test {
 protected:
  TempDir temp;
  fs::path folder = temp.path() / "Downloads";  // made by the first download
  Downloads downloads{folder, linux_os::create_download_files(), {".engine"}};

  [[nodiscard]] bool is_running(std::uint64_t id) const {
    // An unknown id counts as not running, so a test fails its check instead of following a null
    // pointer.
    const Download* download = downloads.find(id);
    return download != nullptr && download->state == Download::State::running;
  }

  // A download the engine completes: its data in the temporary file, then finished.
  std::uint64_t complete(const std::string& suggested, const std::string& data) {
    auto id = downloads.start(suggested);
    // EXPECT is used because the fatal ASSERT macros need a function that returns void; a failure
    // here is recorded and the helper goes on.
    EXPECT_TRUE(is_running(id));
    write(downloads.find(id)->temporary, data);
    EXPECT_TRUE(downloads.finish(id).has_value());
    return id;
  }
};

TEST_F(DownloadsInAFolder, SameNamesAreNumberedAndTheUsersFileIsKept) {
  fs::create_directories(folder);
  // The user's file is there before any download starts, so "report.csv" is taken and the download
  // has to become "report (1).csv". The two downloads of "name.csv" compete only with each other.
  write(folder / "report.csv", "mine");
  const auto first = complete("name.csv", "first");
  const auto second = complete("name.csv", "second");
  const auto report = complete("report.csv", "theirs");
  EXPECT_EQ(names_in(folder), (std::vector<std::string>{"name (1).csv", "name.csv", "report (1).csv", "report.csv"}));
  EXPECT_EQ(read(folder / "name.csv"), "first");
  EXPECT_EQ(read(folder / "name (1).csv"), "second");
  EXPECT_EQ(read(folder / "report.csv"), "mine");
  EXPECT_EQ(downloads.find(first)->name, "name.csv");
  EXPECT_EQ(downloads.find(second)->destination, folder / "name (1).csv");
  EXPECT_EQ(downloads.find(report)->state, Download::State::finished);
}

TEST_F(DownloadsInAFolder, AFileThatAppearsWhileItRunsIsNotReplaced) {
  auto id = downloads.start("name.csv");
  ASSERT_TRUE(is_running(id));
  write(downloads.find(id)->temporary, "downloaded");
  // The name was free at start and is taken before finish. The final name must therefore be
  // settled by a move that refuses an existing target, not by a check made when the download
  // began.
  write(folder / "name.csv", "appeared meanwhile");
  ASSERT_TRUE(downloads.finish(id));
  EXPECT_EQ(read(folder / "name.csv"), "appeared meanwhile");
  EXPECT_EQ(read(folder / "name (1).csv"), "downloaded");
  EXPECT_EQ(names_in(folder), (std::vector<std::string>{"name (1).csv", "name.csv"}));
}

TEST_F(DownloadsInAFolder, DownloadsRunningAtOnceHaveTheirOwnTemporaryFiles) {
  auto a = downloads.start("name.csv");
  auto b = downloads.start("name.csv");
  ASSERT_TRUE(is_running(a) && is_running(b));
  EXPECT_NE(downloads.find(a)->temporary, downloads.find(b)->temporary);
  for (const auto id : {a, b}) {
    // The temporary file sits in the download folder itself under a dot name, which Linux listings
    // hide by default. It exists as soon as start returns, and this keeps a second download of the
    // same name from choosing it.
    const fs::path temporary = downloads.find(id)->temporary;
    EXPECT_EQ(temporary.parent_path(), folder);
    EXPECT_TRUE(temporary.filename().string().starts_with("."));
    EXPECT_TRUE(fs::exists(temporary));
  }
  write(downloads.find(b)->temporary, "b");
  write(downloads.find(a)->temporary, "a");
  // The order of finishing decides the names, not the order of starting: b ends first and gets
  // "name.csv", so a, which started first, becomes "name (1).csv".
  ASSERT_TRUE(downloads.finish(b));
  ASSERT_TRUE(downloads.finish(a));
  EXPECT_EQ(read(folder / "name.csv"), "b");
  EXPECT_EQ(read(folder / "name (1).csv"), "a");
}

TEST_F(DownloadsInAFolder, FailedOrCancelledRemovesOnlyItsOwnFiles) {
  for (const bool cancelled : {false, true}) {
    SCOPED_TRACE(cancelled);
    // Each pass begins with a fresh folder that holds only the user's file, while the same
    // Downloads object carries on from the pass before.
    fs::remove_all(folder);
    fs::create_directories(folder);
    write(folder / "name.csv", "mine");
    auto id = downloads.start("name.csv");
    ASSERT_TRUE(is_running(id));
    const fs::path temporary = downloads.find(id)->temporary;
    write(temporary, "partial");
    // The side file's name is the whole temporary name plus the suffix given to the fixture, so
    // end has two files to remove and must leave "name.csv" alone.
    write(temporary.string() + ".engine", "engine's partial");
    downloads.end(id, cancelled);
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"name.csv"});
    EXPECT_EQ(read(folder / "name.csv"), "mine");
    EXPECT_EQ(downloads.find(id)->state, cancelled ? Download::State::cancelled : Download::State::failed);
    // The engine's "finished" after its "failed" changes nothing.
    EXPECT_TRUE(downloads.finish(id));
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"name.csv"});
  }
}

TEST_F(DownloadsInAFolder, ATemporaryNameWhoseEngineFileExistsIsPassedOver) {
  auto first = downloads.start("name.csv");
  ASSERT_TRUE(is_running(first));
  const fs::path taken = downloads.find(first)->temporary;
  downloads.end(first, true);
  // Ending the first download removed its temporary file, so that name looks free again except for
  // the side file now beside it. Had start reused the name, the later end would have deleted a
  // file that this download never made; the last check shows that it survives.
  write(taken.string() + ".engine", "someone's");
  auto second = downloads.start("name.csv");
  ASSERT_TRUE(is_running(second));
  EXPECT_NE(downloads.find(second)->temporary, taken);
  downloads.end(second, false);
  EXPECT_EQ(read(taken.string() + ".engine"), "someone's");
}

TEST_F(DownloadsInAFolder, AVanishedTemporaryFileFailsTheDownload) {
  auto id = downloads.start("name.csv");
  ASSERT_TRUE(is_running(id));
  // With its source gone the move cannot succeed. The download must end as failed, and no empty
  // file may be left under the final name.
  fs::remove(downloads.find(id)->temporary);
  EXPECT_FALSE(downloads.finish(id));
  EXPECT_EQ(downloads.find(id)->state, Download::State::failed);
  EXPECT_TRUE(names_in(folder).empty());
}

TEST_F(DownloadsInAFolder, AFolderThatCannotBeMadeFailsTheStart) {
  fs::create_directories(temp.path());
  write(temp.path() / "file", "x");
  // The parent of this folder is a regular file, so creating it fails whatever rights the test
  // runs with, which removing write permission would not ensure for root.
  Downloads blocked(temp.path() / "file" / "Downloads", linux_os::create_download_files());
  // A start that fails still returns an id with an entry behind it, so the user gets a row with
  // the reason. That entry owns no files, so nothing is left to clean up for it.
  const Download* refused = blocked.find(blocked.start("name.csv"));
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(refused->state, Download::State::failed);
  EXPECT_EQ(refused->reason, "the download folder cannot be created");
  EXPECT_EQ(describe(*refused).text, "Download failed: name.csv (the download folder cannot be created)");
  EXPECT_TRUE(refused->owned.empty() && refused->temporary.empty());
}

TEST_F(DownloadsInAFolder, OnlyEndedDownloadsAreDismissed) {
  auto running = downloads.start("a.csv");
  const auto done = complete("b.csv", "b");
  ASSERT_TRUE(is_running(running));
  // Dismissing a running download does nothing: its row stays, with its id unchanged, while the
  // finished one leaves the list.
  downloads.dismiss(running);
  downloads.dismiss(done);
  ASSERT_EQ(downloads.all().size(), 1u);
  EXPECT_EQ(downloads.all().front().id, running);
}

// File operations that answer as a case says: a step that fails (nothing), or whose name is
// always taken (false).
class ScriptedFiles final : public DownloadFiles {
 public:
  bool folder = true;
  std::optional<bool> create = true;
  std::optional<bool> move = true;

  Result<> create_folder(const fs::path&) override {
    return folder ? Result<>() : fail(ErrorCode::io, "cannot create the folder");
  }
  Result<bool> create_new(const fs::path&) override {
    // The condition asks whether the optional holds a value, not what the value is: a stored false
    // gives a successful "name taken", and only an empty optional gives an error.
    return create ? Result<bool>(*create) : fail(ErrorCode::io, "permission denied");
  }
  Result<bool> move_new(const fs::path&, const fs::path&) override {
    return move ? Result<bool>(*move) : fail(ErrorCode::io, "read-only file system");
  }
  // No file is reported as present, so create_new and move_new alone decide whether a name is
  // taken.
  bool exists(const fs::path&) override { return false; }
  void remove(const fs::path&) override {}
};

TEST(DownloadFailure, TheRowSaysWhy) {
  struct Case {
    const char* name;
    bool folder;
    std::optional<bool> create;
    std::optional<bool> move;
    bool started;
    std::string line;
  };
  // The first three cases fail in start and the last two only in finish. An answer of false to
  // every attempt must end with "too many files", so the search for a free name has to be bounded.
  // The row shows a fixed sentence and not the file error's own message: "permission denied"
  // appears as "the download folder cannot be written".
  const Case cases[] = {
      {"a folder that is missing and cannot be made", false, true, true, false,
       "Download failed: report.csv (the download folder cannot be created)"},
      {"a folder that cannot be written", true, std::nullopt, true, false,
       "Download failed: report.csv (the download folder cannot be written)"},
      {"every temporary name taken", true, false, true, false,
       "Download failed: report.csv (too many files named report.csv)"},
      {"every name taken when it is done", true, true, false, true,
       "Download failed: report.csv (too many files named report.csv)"},
      {"a move into the folder that fails", true, true, std::nullopt, true,
       "Download failed: report.csv (the download folder cannot be written)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto files = std::make_shared<ScriptedFiles>();
    files->folder = c.folder;
    files->create = c.create;
    files->move = c.move;
    Downloads downloads("/downloads", files);
    const std::uint64_t id = downloads.start("report.csv");
    EXPECT_EQ(downloads.find(id)->state == Download::State::running, c.started);
    if (c.started) {
      EXPECT_FALSE(downloads.finish(id));
    }
    const Download& failed = *downloads.find(id);
    EXPECT_EQ(failed.state, Download::State::failed);
    EXPECT_EQ(describe(failed), (DownloadLine{c.line, std::nullopt, {DownloadLine::Action::dismiss}}));
    // The second argument says that the window is not focused; with true there would be no notice
    // to read a body from.
    EXPECT_EQ(notice_for(failed, false)->body, "report.csv: " + failed.reason);
    // Dismissing comes last because failed refers to the entry that this call takes out of the
    // list.
    downloads.dismiss(id);
    EXPECT_TRUE(downloads.all().empty()) << "a failed start is dismissed as any ended download";
  }
}

TEST(DownloadLine, TextProgressAndButtonsFollowTheState) {
  using Action = DownloadLine::Action;
  const auto download = [](Download::State state, std::uint64_t received, std::uint64_t expected) {
    Download d;
    d.name = "name (1).csv";
    d.state = state;
    d.received = received;
    d.expected = expected;
    return d;
  };
  struct Case {
    Download download;
    DownloadLine line;
  };
  // An expected size of 0 means unknown: the row then shows the bytes received and has no progress
  // value. With a known size, 512 of 2048 gives 0.25 and 25%, and 3000 of 2048 is held at 1.0 and
  // 100%. A failure without a reason has no brackets after the name.
  const Case cases[] = {
      {download(Download::State::running, 512, 2048), {"Downloading name (1).csv (25%)", 0.25, {Action::cancel}}},
      {download(Download::State::running, 3000, 2048), {"Downloading name (1).csv (100%)", 1.0, {Action::cancel}}},
      {download(Download::State::running, 512, 0),
       {"Downloading name (1).csv (512 B)", std::nullopt, {Action::cancel}}},
      {download(Download::State::running, 5 * 1024, 0),
       {"Downloading name (1).csv (5 KB)", std::nullopt, {Action::cancel}}},
      {download(Download::State::running, 3 * 1024 * 1024 / 2, 0),
       {"Downloading name (1).csv (1.5 MB)", std::nullopt, {Action::cancel}}},
      {download(Download::State::finished, 10, 10),
       {"Downloaded name (1).csv", std::nullopt, {Action::open, Action::show_in_folder, Action::dismiss}}},
      {download(Download::State::failed, 1, 10), {"Download failed: name (1).csv", std::nullopt, {Action::dismiss}}},
      {download(Download::State::cancelled, 1, 10),
       {"Download cancelled: name (1).csv", std::nullopt, {Action::dismiss}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line.text);
    EXPECT_EQ(describe(c.download), c.line);
  }
  EXPECT_EQ(action_label(Action::cancel), "Cancel");
  EXPECT_EQ(action_label(Action::open), "Open");
  EXPECT_EQ(action_label(Action::show_in_folder), "Show in folder");
  EXPECT_EQ(action_label(Action::dismiss), "Dismiss");
}

TEST(DownloadNotice, OnlyAnEndTheUserDidNotCauseWhileTheWindowIsInTheBackground) {
  Download d;
  d.name = "name.csv";
  struct Case {
    Download::State state;
    bool focused;
    std::optional<DownloadNotice> notice;
  };
  // A cancelled download gives no notice because the user ended it, and a focused window gives
  // none because the row is in view. No reason is set here, so the body of the failure is the name
  // alone.
  const Case cases[] = {
      {Download::State::finished, false, DownloadNotice{"Download complete", "name.csv"}},
      {Download::State::failed, false, DownloadNotice{"Download failed", "name.csv"}},
      {Download::State::cancelled, false, std::nullopt},
      {Download::State::running, false, std::nullopt},
      {Download::State::finished, true, std::nullopt},
      {Download::State::failed, true, std::nullopt},
  };
  for (const auto& c : cases) {
    d.state = c.state;
    EXPECT_EQ(notice_for(d, c.focused), c.notice);
  }
}

}  // namespace
}  // namespace zelk

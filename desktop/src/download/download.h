// Downloads, decided by the program: where a file goes, under which name, and how it gets there
// without ever touching a file the download did not create; and what the window tells the user
// about each download.
//
// Promises: a download lands in the user's download folder under its suggested name made safe
// (no path separator, no leading dot, no control or direction-changing character, at most
// MAX_NAME_BYTES bytes, "download" when nothing is left). Its data goes to a temporary file
// created beside it for this download alone (taken only while every name the engine derives
// from it is free), and only once complete is it moved to the first free name of "name.ext",
// "name (1).ext", "name (2).ext"..., by a move that never replaces a file, so a file that
// appeared meanwhile is kept. A download that fails or is cancelled removes its own temporary
// files and nothing else. A download that cannot start or finish in the folder says why.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/error.h"

namespace zelk {

inline constexpr std::size_t MAX_NAME_BYTES = 200;
inline constexpr std::string_view FALLBACK_NAME = "download";

// Why a download failed, as the window says it.
inline constexpr std::string_view FOLDER_NOT_CREATED = "the download folder cannot be created";
inline constexpr std::string_view FOLDER_NOT_WRITTEN = "the download folder cannot be written";
// "too many files named name.csv": every numbered name the download may take is taken.
[[nodiscard]] std::string too_many_files_named(std::string_view name);

// The user's download folder when the desktop names one, otherwise <home>/Downloads.
[[nodiscard]] std::filesystem::path download_folder(const std::optional<std::filesystem::path>& user_folder,
                                                    const std::filesystem::path& home);

// The suggested name as a file name that stays in the folder and shows what it is.
[[nodiscard]] std::string safe_file_name(std::string_view suggested);

// "name.ext" for 0, "name (n).ext" after; a name whose only dot leads it has no extension.
[[nodiscard]] std::string numbered_name(std::string_view name, unsigned number);

// The file operations of downloads, done by the platform.
class DownloadFiles {
 public:
  virtual ~DownloadFiles() = default;
  [[nodiscard]] virtual Result<> create_folder(const std::filesystem::path& folder) = 0;
  // Creates an empty file only if nothing has that name: false when the name is taken.
  [[nodiscard]] virtual Result<bool> create_new(const std::filesystem::path& file) = 0;
  // Moves `from` to `to` only if nothing has that name: false when the name is taken.
  [[nodiscard]] virtual Result<bool> move_new(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  [[nodiscard]] virtual bool exists(const std::filesystem::path& file) = 0;
  // Removes the file if it is there.
  virtual void remove(const std::filesystem::path& file) = 0;
};

struct Download {
  enum class State { running, finished, failed, cancelled };
  std::uint64_t id = 0;
  std::string name;  // the safe name while it runs, the name it got once finished
  State state = State::running;
  std::uint64_t received = 0;
  std::uint64_t expected = 0;  // bytes; 0 when the server did not say
  std::filesystem::path temporary;
  std::vector<std::filesystem::path> owned;  // the temporary file and the engine's files made from it
  std::filesystem::path destination;         // once finished
  std::string reason;                        // why it failed, where the program knows
};

// Every download of one window, in the order they started.
class Downloads {
 public:
  // `engine_suffixes` are the endings the engine appends to the temporary file's name for files
  // of its own (WebKitGTK's partial data, for instance): a temporary name is taken only while
  // those names are free, and they go with the temporary file.
  Downloads(std::filesystem::path folder, std::shared_ptr<DownloadFiles> files,
            std::vector<std::string> engine_suffixes = {});

  // Creates the folder if needed and a temporary file: the new download's id. A download that
  // cannot start is listed as failed, with its reason, and has no file.
  [[nodiscard]] std::uint64_t start(std::string_view suggested_name);
  void progress(std::uint64_t id, std::uint64_t received, std::uint64_t expected);
  // The data in the temporary file is complete: it moves to the first free name. A download that
  // is not running is left as it is. One that cannot be moved fails, with its reason.
  [[nodiscard]] Result<> finish(std::uint64_t id);
  // Removes the download's own temporary files. A download that is not running is left as it is.
  void end(std::uint64_t id, bool cancelled);
  // The user closed the entry of a download that has ended.
  void dismiss(std::uint64_t id);

  [[nodiscard]] const Download* find(std::uint64_t id) const;
  [[nodiscard]] const std::vector<Download>& all() const { return downloads_; }
  [[nodiscard]] const std::filesystem::path& folder() const { return folder_; }

 private:
  Download* running(std::uint64_t id);
  void remove_owned(Download& download);
  // Ends a running download as failed for `reason`, with `error`'s message added for the log.
  std::unexpected<Error> fail_with(Download& download, std::string_view reason, const Error& error);

  std::filesystem::path folder_;
  std::shared_ptr<DownloadFiles> files_;
  std::vector<std::string> engine_suffixes_;
  std::vector<Download> downloads_;
  std::uint64_t next_id_ = 1;
};

// What the window shows for one download: a line of text, a progress fraction while it runs
// (none when the size is unknown) and the buttons that go with its state.
struct DownloadLine {
  enum class Action { cancel, open, show_in_folder, dismiss };
  std::string text;
  std::optional<double> fraction;
  std::vector<Action> actions;
  friend bool operator==(const DownloadLine&, const DownloadLine&) = default;
};
[[nodiscard]] DownloadLine describe(const Download& download);
[[nodiscard]] std::string_view action_label(DownloadLine::Action action);

// The desktop notification for a download that ended, sent only when the window does not have
// the focus; none for a running or a cancelled download, whose end the user caused.
struct DownloadNotice {
  std::string title;
  std::string body;
  friend bool operator==(const DownloadNotice&, const DownloadNotice&) = default;
};
[[nodiscard]] std::optional<DownloadNotice> notice_for(const Download& download, bool window_focused);

}  // namespace zelk

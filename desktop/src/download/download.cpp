/*
 * Turns a suggested name into a file in the download folder, tracks each download of a window, and
 * words its state for the user. start() cleans the name and claims a temporary file, finish()
 * moves that file to the first free name, and end() deletes it instead. These methods share the
 * entries in downloads_, looked up by id, and reach the disk only through DownloadFiles. An entry
 * that has ended no longer changes and stays listed until dismiss(). The functions after the class
 * methods only read an entry.
 */
#include "download/download.h"

#include <algorithm>
#include <utility>

#include "text/text.h"

namespace zelk {
namespace {

// Names of this many numbers are tried before a download gives up on finding a free one.
constexpr unsigned MAX_NUMBER = 10000;
// A temporary name per number tried, for downloads of one name started at once.
constexpr unsigned MAX_TEMPORARY = 1000;
// An ending this long at most counts as an extension that a shortened name keeps.
constexpr std::size_t MAX_EXTENSION_BYTES = 16;

// Characters that would let a name leave the folder, break a line, or show another name than
// the file has (a right-to-left override turns "exe.txt" around, for instance).
bool replaced(char32_t code) {
  // The separators of both path styles, the C0 and C1 controls with DEL, and the Unicode line and
  // paragraph separators.
  return code == '/' || code == '\\' || code < 0x20 || code == 0x7F || (code >= 0x80 && code <= 0x9F) ||
         code == 0x2028 || code == 0x2029 || text::is_bidi_control(code);
}

// The position of the extension's dot, or npos: a dot that leads the name starts no extension.
std::size_t extension_at(std::string_view name) {
  // The last dot counts, so "a.tar.gz" has the extension ".gz".
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos || dot == 0 ? std::string_view::npos : dot;
}

// In UTF-8 the bytes after a character's first have the form 10xxxxxx.
bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The longest prefix of at most `bytes` bytes that ends on a character boundary.
std::string_view prefix_of(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes) {
    return text;
  }
  std::size_t end = bytes;
  // text[end] is the first byte cut off; if it continues a character, the cut would split that
  // character, so it moves back to the character's start. "aé" takes 3 bytes: cut at 2 it backs up
  // to 1 and gives "a".
  while (end > 0 && is_continuation(static_cast<unsigned char>(text[end]))) {
    --end;
  }
  return text.substr(0, end);
}

}  // namespace

std::filesystem::path download_folder(const std::optional<std::filesystem::path>& user_folder,
                                      const std::filesystem::path& home) {
  // A relative folder would depend on the working directory, so it is passed over like a missing
  // one.
  if (user_folder && user_folder->is_absolute()) {
    return *user_folder;
  }
  return home / "Downloads";
}

// Replaces first, then trims, then shortens. "../a.csv" becomes ".._a.csv" and, without its
// leading dots, "_a.csv".
std::string safe_file_name(std::string_view suggested) {
  std::string name;
  name.reserve(suggested.size());
  for (std::size_t at = 0; at < suggested.size();) {
    // A character is replaced by one "_", each byte of a broken sequence by one.
    const text::Scalar scalar = text::scalar_at(suggested, at);
    if (!scalar.valid || replaced(scalar.code)) {
      name.append(scalar.valid ? 1 : scalar.length, '_');
    } else {
      name.append(suggested.substr(at, scalar.length));
    }
    at += scalar.length;
  }
  const std::size_t first = name.find_first_not_of(". ");
  // A name of only dots and spaces is emptied here and gets FALLBACK_NAME at the end.
  name.erase(0, first == std::string::npos ? name.size() : first);
  while (!name.empty() && name.back() == ' ') {
    name.pop_back();
  }
  // For a 250-byte name ending in ".csv", the extension takes 4 bytes and the stem is cut to at
  // most 196. An ending over 16 bytes, dot included, is cut as part of the stem. The additions
  // made later come on top of the limit: a 200-byte name grows to at most 207 bytes with " (9999)"
  // and to 210 as a temporary name, before any engine suffix.
  if (name.size() > MAX_NAME_BYTES) {
    const std::size_t dot = extension_at(name);
    const std::string extension =
        dot != std::string::npos && name.size() - dot <= MAX_EXTENSION_BYTES ? name.substr(dot) : std::string();
    const std::string_view stem = std::string_view(name).substr(0, name.size() - extension.size());
    name = std::string(prefix_of(stem, MAX_NAME_BYTES - extension.size())) + extension;
  }
  return name.empty() ? std::string(FALLBACK_NAME) : name;
}

std::string numbered_name(std::string_view name, unsigned number) {
  if (number == 0) {
    return std::string(name);
  }
  const std::string mark = " (" + std::to_string(number) + ")";
  const std::size_t dot = extension_at(name);
  if (dot == std::string_view::npos) {
    return std::string(name) + mark;
  }
  // The mark goes before the extension so that the file keeps its type: "a.tar.gz" with 1 gives
  // "a.tar (1).gz".
  return std::string(name.substr(0, dot)) + mark + std::string(name.substr(dot));
}

Downloads::Downloads(std::filesystem::path folder, std::shared_ptr<DownloadFiles> files,
                     std::vector<std::string> engine_suffixes)
    : folder_(std::move(folder)), files_(std::move(files)), engine_suffixes_(std::move(engine_suffixes)) {}

std::string too_many_files_named(std::string_view name) { return "too many files named " + std::string(name); }

std::uint64_t Downloads::start(std::string_view suggested_name) {
  const std::string name = safe_file_name(suggested_name);
  // A download that cannot start is kept as failed, with nothing of its own to remove.
  const auto refused = [&](std::string reason) {
    Download download;
    download.id = next_id_++;
    download.name = name;
    download.state = Download::State::failed;
    download.reason = std::move(reason);
    downloads_.push_back(std::move(download));
    // A refused download gets an id like any other, so a caller learns of the failure from the
    // entry's state, not from the return value.
    return downloads_.back().id;
  };
  if (auto made = files_->create_folder(folder_); !made) {
    return refused(std::string(FOLDER_NOT_CREATED));
  }
  for (unsigned n = 0; n < MAX_TEMPORARY; ++n) {
    Download download;
    download.name = name;
    download.temporary = folder_ / ("." + name + "." + std::to_string(n) + ".part");
    download.owned.push_back(download.temporary);
    for (const auto& suffix : engine_suffixes_) {
      download.owned.emplace_back(download.temporary.string() + suffix);
    }
    // Starts after the first entry, the temporary file itself: create_new settles whether that
    // name is free and claims it in one step.
    if (std::any_of(download.owned.begin() + 1, download.owned.end(),
                    [&](const std::filesystem::path& file) { return files_->exists(file); })) {
      continue;
    }
    // An error ends the search at once, while a taken name only moves on to the next number.
    auto created = files_->create_new(download.temporary);
    if (!created) {
      return refused(std::string(FOLDER_NOT_WRITTEN));
    }
    if (*created) {
      // The id is given out only now, so the candidates passed over use none up.
      download.id = next_id_++;
      downloads_.push_back(std::move(download));
      return downloads_.back().id;
    }
  }
  return refused(too_many_files_named(name));
}

// Removes the files before the entry is marked as failed. The entry keeps the short reason for the
// window; the returned error adds the name and the underlying message for the log.
std::unexpected<Error> Downloads::fail_with(Download& download, std::string_view reason, const Error& error) {
  remove_owned(download);
  download.state = Download::State::failed;
  download.reason = std::string(reason);
  return fail(error.code, download.name + ": " + download.reason + " (" + error.message + ")");
}

// Null for an unknown id as well as for an ended download, which is what makes late calls to
// progress(), finish() and end() harmless. The pointer aims into downloads_, so it holds only
// until start() or dismiss() changes the vector.
Download* Downloads::running(std::uint64_t id) {
  auto found = std::find_if(downloads_.begin(), downloads_.end(), [&](const Download& d) { return d.id == id; });
  return found != downloads_.end() && found->state == Download::State::running ? &*found : nullptr;
}

// Finds ended downloads too. The pointer must not be kept across start() or dismiss().
const Download* Downloads::find(std::uint64_t id) const {
  auto found = std::find_if(downloads_.begin(), downloads_.end(), [&](const Download& d) { return d.id == id; });
  return found != downloads_.end() ? &*found : nullptr;
}

void Downloads::remove_owned(Download& download) {
  for (const auto& file : download.owned) {
    files_->remove(file);
  }
  // With the list empty, a later call cannot delete files that have since taken these names.
  download.owned.clear();
}

void Downloads::progress(std::uint64_t id, std::uint64_t received, std::uint64_t expected) {
  if (Download* download = running(id)) {
    download->received = received;
    download->expected = expected;
  }
}

Result<> Downloads::finish(std::uint64_t id) {
  Download* download = running(id);
  if (download == nullptr) {
    return {};
  }
  // Number 0 is the plain name. move_new both tests and takes a name, so there is no gap between
  // check and move.
  for (unsigned n = 0; n < MAX_NUMBER; ++n) {
    const std::filesystem::path destination = folder_ / numbered_name(download->name, n);
    auto moved = files_->move_new(download->temporary, destination);
    if (!moved) {
      return fail_with(*download, FOLDER_NOT_WRITTEN, moved.error());
    }
    if (*moved) {
      // The temporary file is the destination now; only the engine's files may be left.
      std::erase(download->owned, download->temporary);
      remove_owned(*download);
      download->destination = destination;
      // The entry now shows the name on disk, such as "a (1).csv", which may differ from the one
      // it started with.
      download->name = destination.filename().string();
      download->state = Download::State::finished;
      // When the size was never announced, the received count becomes the total.
      if (download->expected == 0) {
        download->expected = download->received;
      }
      return {};
    }
  }
  // Reached after numbers 0 to 9999 were all taken; the complete data is removed with the
  // temporary file.
  return fail_with(*download, too_many_files_named(download->name),
                   Error{ErrorCode::failed, "no free name in " + folder_.string()});
}

void Downloads::end(std::uint64_t id, bool cancelled) {
  if (Download* download = running(id)) {
    remove_owned(*download);
    // No reason is set here, so describe() shows a failure without brackets.
    download->state = cancelled ? Download::State::cancelled : Download::State::failed;
  }
}

void Downloads::dismiss(std::uint64_t id) {
  // A running entry is kept, since its list of owned files is needed to clean up.
  std::erase_if(downloads_, [&](const Download& d) { return d.id == id && d.state != Download::State::running; });
}

namespace {

// Rounds down: 1536 bytes give "1 KB".
std::string amount(std::uint64_t bytes) {
  if (bytes < 1024) {
    return std::to_string(bytes) + " B";
  }
  if (bytes < 1024 * 1024) {
    return std::to_string(bytes / 1024) + " KB";
  }
  // Counts in tenths to get one decimal without floating point: 1572864 bytes are 15 tenths, shown
  // as "1.5 MB".
  const std::uint64_t tenths = bytes * 10 / (1024 * 1024);
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " MB";
}

}  // namespace

DownloadLine describe(const Download& download) {
  using Action = DownloadLine::Action;
  switch (download.state) {
    case Download::State::running: {
      // An unknown size has no fraction, and dividing by it must be avoided, so the line shows the
      // amount received.
      if (download.expected == 0) {
        return {
            "Downloading " + download.name + " (" + amount(download.received) + ")", std::nullopt, {Action::cancel}};
      }
      // Capped at 1 because more bytes can arrive than were announced.
      const double fraction =
          std::min(1.0, static_cast<double>(download.received) / static_cast<double>(download.expected));
      // Cut off, not rounded: 999 of 1000 bytes show as 99%.
      const auto percent = static_cast<unsigned>(fraction * 100);
      return {"Downloading " + download.name + " (" + std::to_string(percent) + "%)", fraction, {Action::cancel}};
    }
    case Download::State::finished:
      return {"Downloaded " + download.name, std::nullopt, {Action::open, Action::show_in_folder, Action::dismiss}};
    case Download::State::failed:
      return {"Download failed: " + download.name + (download.reason.empty() ? "" : " (" + download.reason + ")"),
              std::nullopt,
              {Action::dismiss}};
    case Download::State::cancelled:
      return {"Download cancelled: " + download.name, std::nullopt, {Action::dismiss}};
  }
  // Each state returns above, so only a value outside the enum gets here.
  return {};
}

std::string_view action_label(DownloadLine::Action action) {
  switch (action) {
    case DownloadLine::Action::cancel:
      return "Cancel";
    case DownloadLine::Action::open:
      return "Open";
    case DownloadLine::Action::show_in_folder:
      return "Show in folder";
    case DownloadLine::Action::dismiss:
      return "Dismiss";
  }
  return "";
}

std::optional<DownloadNotice> notice_for(const Download& download, bool window_focused) {
  if (window_focused) {
    return std::nullopt;
  }
  switch (download.state) {
    case Download::State::finished:
      return DownloadNotice{"Download complete", download.name};
    case Download::State::failed:
      // The body leaves out the colon when no reason is known, as after end().
      return DownloadNotice{"Download failed",
                            download.reason.empty() ? download.name : download.name + ": " + download.reason};
    case Download::State::running:
    case Download::State::cancelled:
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace zelk

// The basic URL parser, as the Standard's state machine, run in one pass over the input.
//
// Instead of building a record and serialising it, every state writes its component straight
// into the URL's href buffer in serialisation order and records where it starts. The few places
// where the Standard edits a component after the fact touch only the end of the buffer: a dot
// segment pops the last path segment, an empty password drops its ":". Only the "/." that keeps
// a hostless path from reading as a host is inserted once at the end. The state buffers of the
// Standard (credentials, host, file host) are ranges of the input, not copies, and a state
// that meets a byte it would copy unchanged takes the whole run of such bytes in one step.
#include "url/url.h"

#include <array>
#include <cstring>
#include <string>

#include "url/encode.h"
#include "url/host.h"
#include "url/input.h"

namespace zelk::url {
namespace detail {

namespace {

// One state per step of the URL grammar. run() gives the handler of the current state the byte
// under the pointer. The handler writes output, moves the pointer where needed and picks the next
// state. `path`, `opaque_path`, `query` and `fragment` can be the last state at the end of input,
// while `host` and `port` hand the end on to `path_start`.
enum class State {
  scheme_start,
  scheme,
  no_scheme,
  special_relative_or_authority,
  path_or_authority,
  relative,
  relative_slash,
  special_authority_slashes,
  special_authority_ignore_slashes,
  authority,
  host,
  port,
  file,
  file_slash,
  file_host,
  path_start,
  path,
  opaque_path,
  query,
  fragment,
};

// Bytes reach the states as 0 to 255, so -1 cannot be mistaken for one, not even for a NUL byte in
// the input.
constexpr int eof = -1;

// The two bytes must stand alone or be followed by a byte that ends a segment: "C|/x" and "C:"
// qualify, "C:x" does not.
constexpr bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) {
    return false;
  }
  if (s.size() == 2) {
    return true;
  }
  char third = s[2];
  return third == '/' || third == '\\' || third == '?' || third == '#';
}

constexpr bool is_single_dot(std::string_view s) { return s == "." || text::equals_ascii_lowercase(s, "%2e"); }

constexpr bool is_double_dot(std::string_view s) {
  return s == ".." || text::equals_ascii_lowercase(s, ".%2e") || text::equals_ascii_lowercase(s, "%2e.") ||
         text::equals_ascii_lowercase(s, "%2e%2e");
}

// Bytes that end a run of bytes a state copies unchanged: those it encodes and those that end
// the state. Copying whole runs keeps the common URL at a few instructions per byte.
constexpr ByteSet path_stops_special = with(path_set, "/\\?#");
// Without the backslash, because is_slash() treats it as a separator for special schemes alone;
// elsewhere it is an ordinary path byte.
constexpr ByteSet path_stops = with(path_set, "/?#");
constexpr ByteSet query_stops_special = with(special_query_set, "#");
constexpr ByteSet query_stops = with(query_set, "#");
// The space is a stop because opaque_path() must look at the byte after it before deciding how to
// write it.
constexpr ByteSet opaque_path_stops = with(c0_control_set, "?# ");
// ":" is not a stop here: until an "@" turns up, it is unknown whether a colon separates a
// password or a port.
constexpr ByteSet authority_stops_special = with(ByteSet{}, "@/\\?#");
constexpr ByteSet authority_stops = with(ByteSet{}, "@/?#");
constexpr ByteSet host_stops_special = with(ByteSet{}, ":[]/\\?#");
constexpr ByteSet host_stops = with(ByteSet{}, ":[]/?#");

}  // namespace

// Expects input that is already trimmed, valid UTF-8 and free of tabs and newlines, and runs once,
// since run() moves the result out. Offsets kept in url_ index the href, while p_ and
// buffer_start_ index the input; the two drift apart as soon as anything is encoded, dropped or
// taken from the base.
class Parser {
 public:
  Parser(std::string_view input, const Url* base) : in_(input), base_(base) { out_.reserve(input.size() + 8); }

  std::expected<Url, ParseError> run() {
    const auto n = static_cast<std::ptrdiff_t>(in_.size());
    // The state switch sits in the loop itself: one call per URL, not one per step.
    for (;;) {
      // Past the last byte the states still get a step with eof, which is where an unfinished
      // host, port or segment is completed.
      int c = p_ < n ? static_cast<unsigned char>(in_[static_cast<std::size_t>(p_)]) : eof;
      bool ok = true;
      switch (state_) {
        case State::scheme_start:
          ok = scheme_start(c);
          break;
        case State::scheme:
          ok = scheme(c);
          break;
        case State::no_scheme:
          ok = no_scheme(c);
          break;
        case State::special_relative_or_authority:
          ok = special_relative_or_authority(c);
          break;
        case State::path_or_authority:
          ok = path_or_authority(c);
          break;
        case State::relative:
          ok = relative(c);
          break;
        case State::relative_slash:
          ok = relative_slash(c);
          break;
        case State::special_authority_slashes:
          ok = special_authority_slashes(c);
          break;
        case State::special_authority_ignore_slashes:
          ok = special_authority_ignore_slashes(c);
          break;
        case State::authority:
          ok = authority(c);
          break;
        case State::host:
          ok = host(c);
          break;
        case State::port:
          ok = port(c);
          break;
        case State::file:
          ok = file(c);
          break;
        case State::file_slash:
          ok = file_slash(c);
          break;
        case State::file_host:
          ok = file_host(c);
          break;
        case State::path_start:
          ok = path_start(c);
          break;
        case State::path:
          ok = path(c);
          break;
        case State::opaque_path:
          ok = opaque_path(c);
          break;
        case State::query:
          ok = query(c);
          break;
        case State::fragment:
          ok = fragment(c);
          break;
      }
      if (!ok) {
        return std::unexpected(ParseError::failure);
      }
      // Tested after the state has run, so that eof is handled. A state that steps back at eof
      // leaves the pointer at n - 1, so the loop goes on and the next state sees eof too.
      if (p_ >= n) {
        break;
      }
      // This step is why handlers do `--p_` to have the next state read the same byte again, and
      // why a run leaves the pointer on its last byte and not after it.
      ++p_;
    }
    finish();
    return std::move(url_);
  }

 private:
  std::string_view in_;
  const Url* base_;
  Url url_;
  std::string& out_ = url_.href_;
  // Signed, because stepping back from the first byte, or starting over, puts it at -1 until the
  // loop adds one.
  std::ptrdiff_t p_ = 0;
  State state_ = State::scheme_start;
  // Follows the scheme now in out_: set_scheme_end() refreshes it, so a relative input is read by
  // the rules of its base's scheme.
  SchemeInfo scheme_;
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
  // Whether url_.path_start_ is fixed. It stays where it is while dot segments shorten the path
  // and enter_path() extends it.
  bool path_started_ = false;
  std::size_t buffer_start_ = 0;   // where the current state's buffer begins in the input
  std::size_t segment_start_ = 0;  // where the current path segment begins in out_
  std::uint32_t port_value_ = 0;
  bool port_has_digits_ = false;

  [[nodiscard]] std::size_t pos() const { return static_cast<std::size_t>(p_); }
  [[nodiscard]] bool remaining_starts_with(char ch) const { return pos() + 1 < in_.size() && in_[pos() + 1] == ch; }
  // Excludes the current byte and depends on p_, so a state must take it before stepping back.
  [[nodiscard]] std::string_view buffer() const { return in_.substr(buffer_start_, pos() - buffer_start_); }
  [[nodiscard]] bool is_slash(int c) const { return c == '/' || (scheme_.special && c == '\\'); }
  [[nodiscard]] bool ends_authority(int c) const { return c == eof || is_slash(c) || c == '?' || c == '#'; }
  [[nodiscard]] bool base_is_file() const { return base_ != nullptr && base_->scheme() == "file"; }

  // The end of the run that the current byte starts and that goes on until a byte in `stops`.
  // The current byte belongs to the run whatever it is, so the pointer always moves on.
  [[nodiscard]] std::size_t run_end(const ByteSet& stops) const {
    // The scan begins after the current byte, so the caller must not be at eof.
    const char* p = in_.data() + pos() + 1;
    const char* const end = in_.data() + in_.size();
    // Four bytes are tested per turn while that many remain; the loop below finds the exact stop
    // within the last group and handles the tail.
    while (end - p >= 4 && !stops[static_cast<unsigned char>(p[0])] && !stops[static_cast<unsigned char>(p[1])] &&
           !stops[static_cast<unsigned char>(p[2])] && !stops[static_cast<unsigned char>(p[3])]) {
      p += 4;
    }
    while (p != end && !stops[static_cast<unsigned char>(*p)]) {
      ++p;
    }
    return static_cast<std::size_t>(p - in_.data());
  }

  // Copies the run from the current byte to out_, leaving the pointer on its last byte.
  void copy_run(const ByteSet& stops) {
    std::size_t end = run_end(stops);
    out_.append(in_.substr(pos(), end - pos()));
    p_ = static_cast<std::ptrdiff_t>(end) - 1;
  }

  // Moves the pointer to the last byte of the run without copying (a state buffer).
  void skip_run(const ByteSet& stops) { p_ = static_cast<std::ptrdiff_t>(run_end(stops)) - 1; }

  // --- writing components -------------------------------------------------------------------

  void set_scheme_end(std::size_t end) {
    // `end` is the index of ":" and out_ must already hold the scheme. The authority offsets all
    // start just past the colon, so a URL that never gets an authority has an empty host there:
    // for "mailto:" `end` is 6 and the offsets are 7.
    url_.scheme_end_ = end;
    scheme_ = scheme_info(std::string_view(out_).substr(0, end));
    url_.username_end_ = url_.password_end_ = url_.host_start_ = url_.host_end_ = end + 1;
    url_.host_type_ = HostType::none;
    url_.port_.reset();
  }

  // Replaces out_ instead of appending, so a scheme already written from the input, as in "http:x"
  // against an http base, is not doubled.
  void copy_base_scheme() {
    out_.assign(base_->href_, 0, base_->scheme_end_ + 1);
    set_scheme_end(base_->scheme_end_);
  }

  // Username, password, host and port of the base; out_ holds the base's scheme already, so the
  // offsets carry over unchanged.
  void copy_base_authority() {
    // With a port, the port's text runs up to the path. Without one the copy stops at the host's
    // end, because a "/." that finish() inserted may stand between host and path; finish() decides
    // afresh whether the new URL needs it.
    std::size_t end = base_->port_ ? base_->path_start_ : base_->host_end_;
    out_.append(base_->href_, out_.size(), end - out_.size());
    url_.username_end_ = base_->username_end_;
    url_.password_end_ = base_->password_end_;
    url_.host_start_ = base_->host_start_;
    url_.host_end_ = base_->host_end_;
    url_.port_ = base_->port_;
    url_.host_type_ = base_->host_type_;
  }

  // Used for file URLs, where file() has already written "//" and set host_start_, so just the end
  // and the type are left to record.
  void append_base_host() {
    out_.append(base_->hostname());
    url_.host_end_ = out_.size();
    url_.host_type_ = base_->host_type_;
  }

  // Marks the path as started, so a later shorten_path() and enter_path() work on the copied path
  // instead of beginning another. The base's path is already encoded and is taken as it is.
  void append_base_path() {
    path_started_ = true;
    url_.path_start_ = out_.size();
    out_.append(base_->pathname());
  }

  // Takes the "?" along but stops before the base's fragment, which a relative URL does not
  // inherit.
  void append_base_query() {
    if (base_->query_start_ != Url::npos) {
      url_.query_start_ = out_.size();
      out_.append(base_->href_, base_->query_start_, base_->query_end() - base_->query_start_);
    }
  }

  // The first caller fixes the offset and later calls change nothing. The query and fragment call
  // it too, so a URL without a path gets an empty one in front of them.
  void ensure_path_start() {
    if (!path_started_) {
      path_started_ = true;
      url_.path_start_ = out_.size();
    }
  }

  // `buffer_start` is the input offset of the first authority byte: one past the current byte when
  // that is the second slash, the current byte itself when the slashes were skipped before.
  void begin_authority(std::size_t buffer_start) {
    out_ += "//";
    url_.username_end_ = url_.password_end_ = url_.host_start_ = url_.host_end_ = out_.size();
    buffer_start_ = buffer_start;
    state_ = State::authority;
  }

  void finish_userinfo() {
    if (!password_token_seen_) {
      url_.username_end_ = out_.size();
      url_.password_end_ = url_.username_end_;
    } else if (out_.size() == url_.username_end_ + 1) {
      out_.pop_back();  // an empty password is not serialised, nor is its ":"
      url_.password_end_ = url_.username_end_;
    } else {
      url_.password_end_ = out_.size();
    }
    if (url_.username_end_ > url_.scheme_end_ + 3 || url_.password_end_ > url_.username_end_) {
      out_ += '@';
    }
    url_.host_start_ = url_.host_end_ = out_.size();
  }

  // Host text is parsed as opaque when the scheme is not special. The parser appends to out_
  // directly, so host_start_ must be set before the call; a failure ends the whole parse, and what
  // out_ holds by then is dropped.
  bool write_host(std::string_view input) {
    auto type = parse_host(input, !scheme_.special, out_);
    if (!type) {
      return false;
    }
    url_.host_type_ = *type;
    url_.host_end_ = out_.size();
    return true;
  }

  // After this, segment_start_ - 1 is the index of the segment's slash, which end_segment() relies
  // on when it cuts a dot segment together with its slash.
  void enter_path() {
    ensure_path_start();
    out_ += '/';
    segment_start_ = out_.size();
    state_ = State::path;
  }

  void begin_query() {
    ensure_path_start();
    url_.query_start_ = out_.size();
    out_ += '?';
    state_ = State::query;
  }

  void begin_fragment() {
    ensure_path_start();
    url_.fragment_start_ = out_.size();
    out_ += '#';
    state_ = State::fragment;
  }

  // Removes the last path segment, except a file URL's lone drive letter.
  void shorten_path() {
    std::string_view path = std::string_view(out_).substr(url_.path_start_);
    // The colon alone is checked because end_segment() has by then turned "|" into ":". "/C:"
    // therefore stays, and ".." cannot climb above the drive.
    if (scheme_.file && path.size() == 3 && is_ascii_alpha(path[1]) && path[2] == ':') {
      return;
    }
    // Without this, the search below would find a slash of the authority's "//" and cut into the
    // host.
    if (path.empty()) {
      return;
    }
    // The slash goes with its segment: "/a/b" becomes "/a", and "/a" becomes empty.
    out_.resize(out_.rfind('/'));
  }

  // Whether the current segment, once ended by a slash, is left as it is.
  [[nodiscard]] bool segment_is_plain() const {
    std::string_view segment = std::string_view(out_).substr(segment_start_);
    // Six bytes is the length of "%2e%2e", the longest dot form, so longer segments skip the
    // comparisons.
    if (segment.size() <= 6 && (is_single_dot(segment) || is_double_dot(segment))) {
      return false;
    }
    // A drive letter counts in the first segment alone, the one whose slash is at path_start_.
    return !(scheme_.file && segment_start_ - 1 == url_.path_start_ && is_windows_drive_letter(segment));
  }

  // Applies the dot and drive letter rules to the segment just written. With `slash` set, path()
  // adds the "/" afterwards; otherwise it is added here, so the path still ends in one. At the end
  // of input "/a/.." is cut to "/a", shortened to nothing and becomes "/", while "/a/." becomes
  // "/a/".
  void end_segment(bool slash) {
    std::string_view segment = std::string_view(out_).substr(segment_start_);
    if (is_double_dot(segment)) {
      out_.resize(segment_start_ - 1);
      shorten_path();
      if (!slash) {
        out_ += '/';
      }
    } else if (is_single_dot(segment)) {
      out_.resize(segment_start_ - 1);
      if (!slash) {
        out_ += '/';
      }
    } else if (scheme_.file && segment_start_ - 1 == url_.path_start_ && is_windows_drive_letter(segment)) {
      out_[segment_start_ + 1] = ':';
    }
  }

  void finish() {
    ensure_path_start();
    if (url_.host_type_ != HostType::none || url_.opaque_path_) {
      return;
    }
    std::string_view path = std::string_view(out_).substr(url_.path_start_, url_.path_end() - url_.path_start_);
    if (path.starts_with("//")) {
      out_.insert(url_.path_start_, "/.");
      url_.path_start_ += 2;
      if (url_.query_start_ != Url::npos) url_.query_start_ += 2;
      if (url_.fragment_start_ != Url::npos) url_.fragment_start_ += 2;
    }
  }

  // --- the states ---------------------------------------------------------------------------

  bool scheme_start(int c) {
    if (c != eof && is_ascii_alpha(static_cast<char>(c))) {
      // The scheme state would take these one by one; taking the run is the same.
      std::size_t end = run_end(scheme_stops);
      // out_ is still empty in this state, so the lowercase scheme is written from index 0.
      out_.resize(end - pos());
      for (std::size_t i = pos(); i < end; ++i) {
        out_[i - pos()] = ascii_lower(in_[i]);
      }
      p_ = static_cast<std::ptrdiff_t>(end) - 1;
      state_ = State::scheme;
    } else {
      state_ = State::no_scheme;
      --p_;
    }
    return true;
  }

  bool scheme(int c) {
    if (c != eof && (is_ascii_alpha(static_cast<char>(c)) || is_ascii_digit(static_cast<char>(c)) || c == '+' ||
                     c == '-' || c == '.')) {
      out_ += ascii_lower(static_cast<char>(c));
      return true;
    }
    if (c != ':') {
      // What looked like a scheme was the start of a relative reference: "a/b" stops at "/", so
      // the "a" written so far is discarded and the input is read again without a scheme.
      out_.clear();
      state_ = State::no_scheme;
      p_ = -1;  // start over from the first code point
      return true;
    }
    std::size_t end = out_.size();
    out_ += ':';
    set_scheme_end(end);
    // The file test must come before the special ones: file is special too, but it has its own
    // states for hosts and drive letters, and the file state deals with a base itself.
    if (scheme_.file) {
      state_ = State::file;
    } else if (scheme_.special && base_ != nullptr && base_->scheme() == url_.scheme()) {
      state_ = State::special_relative_or_authority;
    } else if (scheme_.special) {
      state_ = State::special_authority_slashes;
    } else if (remaining_starts_with('/')) {
      // The slash just seen is consumed here, so path_or_authority gets the byte after it and
      // decides by a second slash.
      state_ = State::path_or_authority;
      ++p_;
    } else {
      url_.opaque_path_ = true;
      ensure_path_start();
      state_ = State::opaque_path;
    }
    return true;
  }

  // A relative reference needs a base, and an opaque path cannot be resolved against, so such a
  // base accepts nothing but a fragment: "#x" against "mailto:a" gives "mailto:a#x".
  bool no_scheme(int c) {
    if (base_ == nullptr || (base_->opaque_path_ && c != '#')) {
      return false;
    }
    if (base_->opaque_path_) {
      copy_base_scheme();
      copy_base_authority();
      append_base_path();
      append_base_query();
      url_.opaque_path_ = true;
      begin_fragment();
    } else if (!base_is_file()) {
      state_ = State::relative;
      --p_;
    } else {
      state_ = State::file;
      --p_;
    }
    return true;
  }

  bool special_relative_or_authority(int c) {
    if (c == '/' && remaining_starts_with('/')) {
      state_ = State::special_authority_ignore_slashes;
      ++p_;
    } else {
      state_ = State::relative;
      --p_;
    }
    return true;
  }

  bool path_or_authority(int c) {
    if (c == '/') {
      begin_authority(pos() + 1);
    } else {
      enter_path();
      --p_;
    }
    return true;
  }

  bool relative(int c) {
    // Must come first: it sets scheme_, on which the backslash test below depends.
    copy_base_scheme();
    if (c == '/' || (scheme_.special && c == '\\')) {
      state_ = State::relative_slash;
      return true;
    }
    copy_base_authority();
    append_base_path();
    // A new query replaces the base's; a lone fragment or an empty input keeps it.
    if (c == '?') {
      begin_query();
    } else if (c == '#') {
      append_base_query();
      begin_fragment();
    } else if (c != eof) {
      // The base's last segment makes way for the input's first. "f" against "/d/e" shortens to
      // "/d", adds "/" and rereads "f" as the start of a segment.
      shorten_path();
      enter_path();
      --p_;
    } else {
      append_base_query();
    }
    return true;
  }

  // So far out_ holds the base's scheme and colon. A second slash starts a new authority, so
  // nothing else of the base is kept; otherwise its authority stays and a new path begins at the
  // root.
  bool relative_slash(int c) {
    if (scheme_.special && (c == '/' || c == '\\')) {
      state_ = State::special_authority_ignore_slashes;
    } else if (c == '/') {
      begin_authority(pos() + 1);
    } else {
      copy_base_authority();
      enter_path();
      --p_;
    }
    return true;
  }

  bool special_authority_slashes(int c) {
    state_ = State::special_authority_ignore_slashes;
    if (c == '/' && remaining_starts_with('/')) {
      ++p_;
    } else {
      --p_;
    }
    return true;
  }

  bool special_authority_ignore_slashes(int c) {
    if (c != '/' && c != '\\') {
      // The current byte belongs to the authority and is read again there, hence pos() and not the
      // offset after it.
      begin_authority(pos());
      --p_;
    }
    return true;
  }

  bool authority(int c) {
    if (c == '@') {
      // An earlier "@" turns out to be part of the credentials once another follows: "a@b@h" gives
      // the username "a%40b". This has to be written before the new buffer's bytes.
      if (at_sign_seen_) {
        out_ += "%40";
      }
      at_sign_seen_ = true;
      for (char b : buffer()) {
        // The first colon splits username from password, and the flag holds across several "@". A
        // later colon goes through the encoder with the password's other bytes.
        if (b == ':' && !password_token_seen_) {
          password_token_seen_ = true;
          url_.username_end_ = out_.size();
          out_ += ':';
          continue;
        }
        append_encoded(b, userinfo_set, out_);
      }
      buffer_start_ = pos() + 1;
    } else if (ends_authority(c)) {
      if (at_sign_seen_ && buffer().empty()) {
        return false;
      }
      finish_userinfo();
      // The text after the last "@", or the whole authority without one, has only been scanned so
      // far. Going back to its start lets the host state read it as host and port.
      p_ = static_cast<std::ptrdiff_t>(buffer_start_) - 1;
      state_ = State::host;
    } else {
      skip_run(scheme_.special ? authority_stops_special : authority_stops);
    }
    return true;
  }

  bool host(int c) {
    // A colon within brackets belongs to an IPv6 address: in "[::1]:80" the last colon alone leads
    // to the port.
    if (c == ':' && !inside_brackets_) {
      if (buffer().empty() || !write_host(buffer())) {
        return false;
      }
      buffer_start_ = pos() + 1;
      port_value_ = 0;
      port_has_digits_ = false;
      state_ = State::port;
    } else if (ends_authority(c)) {
      std::string_view host_text = buffer();
      --p_;
      if (scheme_.special && host_text.empty()) {
        return false;
      }
      if (!write_host(host_text)) {
        return false;
      }
      state_ = State::path_start;
    } else if (c == '[') {
      inside_brackets_ = true;
    } else if (c == ']') {
      inside_brackets_ = false;
    } else {
      skip_run(scheme_.special ? host_stops_special : host_stops);
    }
    return true;
  }

  bool port(int c) {
    if (c != eof && is_ascii_digit(static_cast<char>(c))) {
      // Cannot overflow: the value was at most 65535 before, so the result is at most 655359.
      port_value_ = port_value_ * 10 + static_cast<std::uint32_t>(c - '0');
      port_has_digits_ = true;
      // Past 65535 the port fails whatever follows, so it fails here.
      return port_value_ <= 65535;
    }
    if (!ends_authority(c)) {
      return false;
    }
    if (port_has_digits_ && !(scheme_.default_port && *scheme_.default_port == port_value_)) {
      url_.port_ = static_cast<std::uint16_t>(port_value_);
      out_ += ':';
      out_ += std::to_string(port_value_);
    }
    state_ = State::path_start;
    --p_;
    return true;
  }

  bool file(int c) {
    out_.assign("file:");
    set_scheme_end(4);
    out_ += "//";
    url_.username_end_ = url_.password_end_ = url_.host_start_ = url_.host_end_ = out_.size();
    url_.host_type_ = HostType::empty;
    if (c == '/' || c == '\\') {
      state_ = State::file_slash;
    } else if (base_is_file()) {
      append_base_host();
      append_base_path();
      if (c == '?') {
        begin_query();
      } else if (c == '#') {
        append_base_query();
        begin_fragment();
      } else if (c != eof) {
        if (!starts_with_windows_drive_letter(in_.substr(pos()))) {
          shorten_path();
        } else {
          out_.resize(url_.path_start_);
        }
        enter_path();
        --p_;
      } else {
        append_base_query();
      }
    } else {
      enter_path();
      --p_;
    }
    return true;
  }

  bool file_slash(int c) {
    if (c == '/' || c == '\\') {
      buffer_start_ = pos() + 1;
      state_ = State::file_host;
      return true;
    }
    if (base_is_file()) {
      append_base_host();
      std::string_view base_path = base_->pathname();
      bool base_starts_with_drive = base_path.size() >= 3 && is_ascii_alpha(base_path[1]) && base_path[2] == ':' &&
                                    (base_path.size() == 3 || base_path[3] == '/');
      if (!starts_with_windows_drive_letter(in_.substr(pos())) && base_starts_with_drive) {
        ensure_path_start();
        out_.append(base_path.substr(0, 3));
      }
    }
    enter_path();
    --p_;
    return true;
  }

  // Bytes gather in the input range until the host ends. There is no port state here, so a colon
  // stays part of the text that goes to the host parser.
  bool file_host(int c) {
    if (c != eof && c != '/' && c != '\\' && c != '?' && c != '#') {
      return true;
    }
    std::string_view host_text = buffer();
    --p_;
    // Leaves the host empty and goes straight to the path state, where the next step ends the
    // segment and turns "C|" into "C:".
    if (is_windows_drive_letter(host_text)) {
      // Not a host after all: the drive letter is the path's first segment.
      enter_path();
      out_.append(host_text);
      return true;
    }
    if (!host_text.empty()) {
      std::size_t mark = out_.size();
      if (!write_host(host_text)) {
        return false;
      }
      if (std::string_view(out_).substr(mark) == "localhost") {
        out_.resize(mark);
        url_.host_end_ = mark;
        url_.host_type_ = HostType::empty;
      }
    }
    state_ = State::path_start;
    return true;
  }

  bool path_start(int c) {
    if (scheme_.special) {
      enter_path();
      if (c != '/' && c != '\\') {
        --p_;
      }
    } else if (c == '?') {
      begin_query();
    } else if (c == '#') {
      begin_fragment();
    } else if (c != eof) {
      enter_path();
      if (c != '/') {
        --p_;
      }
    }
    return true;
  }

  bool path(int c) {
    bool slash = is_slash(c);
    if (c != eof && !slash && c != '?' && c != '#') {
      if (path_set[static_cast<unsigned char>(c)]) {
        append_encoded(static_cast<char>(c), path_set, out_);
        return true;
      }
      const ByteSet& stops = scheme_.special ? path_stops_special : path_stops;
      // Takes several segments in one step. p_ must be set before going round again, since
      // run_end() starts from it and accepts its first byte unchecked; that is why the byte after
      // the slash is tested first.
      for (;;) {
        std::size_t end = run_end(stops);
        out_.append(in_.substr(pos(), end - pos()));
        // A segment that no segment rule touches, ended by "/" and followed by a plain byte,
        // needs no step of its own: the next segment is taken at once.
        if (end + 1 < in_.size() && in_[end] == '/' && !stops[static_cast<unsigned char>(in_[end + 1])] &&
            segment_is_plain()) {
          out_ += '/';
          segment_start_ = out_.size();
          p_ = static_cast<std::ptrdiff_t>(end) + 1;
          continue;
        }
        p_ = static_cast<std::ptrdiff_t>(end) - 1;
        return true;
      }
    }
    // Reached at a slash, "?", "#" or eof, so the last segment gets the dot and drive letter rules
    // too.
    end_segment(slash);
    if (slash) {
      out_ += '/';
      segment_start_ = out_.size();
    } else if (c == '?') {
      begin_query();
    } else if (c == '#') {
      begin_fragment();
    }
    return true;
  }

  bool opaque_path(int c) {
    if (c == '?') {
      begin_query();
    } else if (c == '#') {
      begin_fragment();
    } else if (c == ' ') {
      // A space before the query or fragment would be lost as trailing space when reparsed.
      if (remaining_starts_with('?') || remaining_starts_with('#')) {
        out_ += "%20";
      } else {
        out_ += ' ';
      }
    } else if (c != eof) {
      if (c0_control_set[static_cast<unsigned char>(c)]) {
        append_encoded(static_cast<char>(c), c0_control_set, out_);
      } else {
        copy_run(opaque_path_stops);
      }
    }
    return true;
  }

  bool query(int c) {
    if (c == '#') {
      begin_fragment();
    } else if (c != eof) {
      const ByteSet& set = scheme_.special ? special_query_set : query_set;
      if (set[static_cast<unsigned char>(c)]) {
        append_encoded(static_cast<char>(c), set, out_);
      } else {
        copy_run(scheme_.special ? query_stops_special : query_stops);
      }
    }
    return true;
  }

  bool fragment(int c) {
    if (c != eof) {
      if (fragment_set[static_cast<unsigned char>(c)]) {
        append_encoded(static_cast<char>(c), fragment_set, out_);
      } else {
        // Nothing but the end of input closes a fragment, so the set of bytes to encode serves as
        // the stops unchanged.
        copy_run(fragment_set);
      }
    }
    return true;
  }
};

}  // namespace detail

namespace {

// Bits, so that parse() can combine the kinds of many bytes with a plain OR.
constexpr unsigned char tab_or_newline = 1;
constexpr unsigned char non_ascii = 2;

constexpr std::array<unsigned char, 256> make_byte_kinds() {
  std::array<unsigned char, 256> kinds{};
  kinds['\t'] = kinds['\n'] = kinds['\r'] = tab_or_newline;
  for (int b = 0x80; b < 256; ++b) kinds[b] = non_ascii;
  return kinds;
}
constexpr std::array<unsigned char, 256> byte_kinds = make_byte_kinds();

}  // namespace

std::string_view Url::protocol() const { return std::string_view(href_).substr(0, scheme_end_ + 1); }

std::string_view Url::scheme() const { return std::string_view(href_).substr(0, scheme_end_); }

std::string_view Url::username() const {
  // Without an authority there is no "//", and the offset three past the scheme's end would fall
  // inside the path.
  if (host_type_ == HostType::none) {
    return {};
  }
  return std::string_view(href_).substr(scheme_end_ + 3, username_end_ - (scheme_end_ + 3));
}

std::string_view Url::password() const {
  // The ends are equal when there is no password. Otherwise a ":" sits at username_end_, which the
  // offsets below step over.
  if (password_end_ <= username_end_) {
    return {};
  }
  return std::string_view(href_).substr(username_end_ + 1, password_end_ - username_end_ - 1);
}

std::string_view Url::hostname() const { return std::string_view(href_).substr(host_start_, host_end_ - host_start_); }

std::string_view Url::host() const {
  if (!port_) {
    return hostname();
  }
  // The port's text lies directly between host and path, so one range covers the host, colon and
  // port.
  return std::string_view(href_).substr(host_start_, path_start_ - host_start_);
}

std::string_view Url::port() const {
  if (!port_) {
    return {};
  }
  return std::string_view(href_).substr(host_end_ + 1, path_start_ - host_end_ - 1);
}

std::size_t Url::path_end() const {
  if (query_start_ != npos) return query_start_;
  if (fragment_start_ != npos) return fragment_start_;
  return href_.size();
}

std::size_t Url::query_end() const { return fragment_start_ != npos ? fragment_start_ : href_.size(); }

std::string_view Url::pathname() const { return std::string_view(href_).substr(path_start_, path_end() - path_start_); }

std::string_view Url::search() const {
  // A lone "?" stays in the href but reads as an empty search.
  if (query_start_ == npos || query_end() - query_start_ <= 1) {
    return {};
  }
  return std::string_view(href_).substr(query_start_, query_end() - query_start_);
}

std::string_view Url::hash() const {
  if (fragment_start_ == npos || href_.size() - fragment_start_ <= 1) {
    return {};
  }
  return std::string_view(href_).substr(fragment_start_);
}

// file is special without having a default port, so it is tested by name.
bool Url::is_special() const { return scheme() == "file" || default_port(scheme()).has_value(); }

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// `base` may be null and is needed just for the call: what the result takes from it is copied into
// its own href.
std::expected<Url, ParseError> parse(std::string_view input, const Url* base) {
  input = detail::trim_c0_control_or_space(input);

  // One cheap pass tells whether the input needs the slow treatment at all: eight bytes at a
  // time, a chunk being looked at byte by byte only when it holds a control or non-ASCII byte.
  unsigned seen = 0;
  constexpr std::uint64_t high_bits = 0x8080808080808080u;
  constexpr std::uint64_t spaces = 0x2020202020202020u;
  std::size_t i = 0;
  for (; i + 8 <= input.size(); i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, input.data() + i, 8);
    // The second test finds a byte below 0x20: a tab minus 0x20 wraps from 0x09 to 0xE9 and sets
    // its high bit, while "a" gives 0x41 and does not. A borrow can mark a neighbouring byte
    // wrongly, but needs a real control byte to start it, so at worst the chunk is looked at
    // closely for a reason.
    if ((word & high_bits) != 0 || ((word - spaces) & ~word & high_bits) != 0) {
      for (std::size_t k = i; k < i + 8; ++k) {
        seen |= byte_kinds[static_cast<unsigned char>(input[k])];
      }
    }
  }
  for (; i < input.size(); ++i) {
    seen |= byte_kinds[static_cast<unsigned char>(input[i])];
  }
  bool has_tab_or_newline = (seen & tab_or_newline) != 0;
  // The full UTF-8 check runs only when a non-ASCII byte was seen.
  bool valid_utf8 = (seen & non_ascii) == 0 || text::is_valid_utf8(input);
  // Rare inputs get one cleaned copy; the usual one is parsed in place. Broken UTF-8 is
  // repaired before tabs and newlines go, as a browser decodes the text before parsing it.
  std::string cleaned;
  if (!valid_utf8) {
    cleaned = text::to_valid_utf8(input);
    input = cleaned;
    for (char c : cleaned) {
      has_tab_or_newline = has_tab_or_newline || detail::is_tab_or_newline(c);
    }
  }
  if (has_tab_or_newline) {
    // Built apart because `input` may be a view of `cleaned`. After the move the view has to be
    // set again, as the old one would point at replaced text.
    std::string without;
    without.reserve(input.size());
    for (char c : input) {
      if (!detail::is_tab_or_newline(c)) without += c;
    }
    cleaned = std::move(without);
    input = cleaned;
  }
  // The parser reads through a view, so `cleaned` must live until run() returns.
  return detail::Parser(input, base).run();
}

}  // namespace zelk::url

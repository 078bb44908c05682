// A byte string kept in place up to `Capacity` bytes and on the heap past that, for the scheme
// and host reading, so that reading a usual URL allocates nothing. It offers what the host
// parser writes with, as std::string does.
#pragma once

#include <array>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace zelk::url::detail {

template <std::size_t Capacity>
class InlineString {
 public:
  InlineString() = default;

  [[nodiscard]] std::size_t size() const { return spilled_ ? heap_.size() : size_; }
  [[nodiscard]] bool empty() const { return size() == 0; }
  [[nodiscard]] char* data() { return spilled_ ? heap_.data() : local_.data(); }
  [[nodiscard]] const char* data() const { return spilled_ ? heap_.data() : local_.data(); }
  [[nodiscard]] const char* begin() const { return data(); }
  [[nodiscard]] const char* end() const { return data() + size(); }
  [[nodiscard]] char* begin() { return data(); }
  [[nodiscard]] char* end() { return data() + size(); }
  [[nodiscard]] std::string_view view() const { return {data(), size()}; }
  // Read as text wherever a std::string would be.
  operator std::string_view() const { return view(); }

  void clear() { resize(0); }
  void reserve(std::size_t n) {
    if (n > Capacity) {
      spill();
      heap_.reserve(n);
    }
  }

  // Growing fills with NUL bytes.
  void resize(std::size_t n) {
    if (!spilled_ && n <= Capacity) {
      if (n > size_) {
        std::memset(local_.data() + size_, 0, n - size_);
      }
      size_ = n;
      return;
    }
    spill();
    heap_.resize(n);
  }

  void append(std::string_view text) {
    if (!spilled_ && text.size() <= Capacity - size_) {
      std::memcpy(local_.data() + size_, text.data(), text.size());
      size_ += text.size();
      return;
    }
    spill();
    heap_.append(text);
  }
  void append(const char* first, const char* last) { append(std::string_view(first, last)); }

  InlineString& operator+=(std::string_view text) {
    append(text);
    return *this;
  }
  InlineString& operator+=(char c) {
    if (!spilled_ && size_ < Capacity) {
      local_[size_++] = c;
    } else {
      spill();
      heap_ += c;
    }
    return *this;
  }

  friend bool operator==(const InlineString& a, std::string_view b) { return a.view() == b; }

 private:
  // From here on the bytes live in heap_, however short they become.
  void spill() {
    if (!spilled_) {
      heap_.assign(local_.data(), size_);
      spilled_ = true;
    }
  }

  std::array<char, Capacity> local_;  // bytes past size_ are unset
  std::size_t size_ = 0;
  bool spilled_ = false;
  std::string heap_;
};

}  // namespace zelk::url::detail

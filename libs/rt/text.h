// Text helpers. None of them depends on the locale.
#pragma once

#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "rt/bytes.h"

namespace rt {

/// Without ASCII white space at either end.
std::string_view trim(std::string_view text);

/// Case is changed, or ignored, for ASCII letters only.
std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);
bool equals_ignore_case(std::string_view a, std::string_view b);

/// Keeps empty pieces, so an empty text gives one empty piece.
std::vector<std::string_view> split(std::string_view text, char separator);

using TextPair = std::pair<std::string_view, std::string_view>;

/// What stands before and after the first, or the last, `separator`.
std::optional<TextPair> split_once(std::string_view text, std::string_view separator);
std::optional<TextPair> rsplit_once(std::string_view text, std::string_view separator);

std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

/// The whole text as a number that fits `T`. A leading "+" is allowed, white space is not.
template <class T>
std::optional<T> parse(std::string_view text) {
    if (text.starts_with('+') && !text.starts_with("+-")) text.remove_prefix(1);
    T value{};
    const auto [end, error] = std::from_chars(text.begin(), text.end(), value);
    if (error != std::errc{} || end != text.end()) return std::nullopt;
    return value;
}

/// Two lower-case digits a byte.
std::string to_hex(ByteView bytes);
std::optional<Bytes> from_hex(std::string_view text);

bool is_utf8(ByteView bytes);

/// The longest start of `text` that takes at most `most` bytes and ends between two characters.
std::string_view cut_utf8(std::string_view text, std::size_t most);

/// Each ill-formed sequence becomes U+FFFD.
std::string to_utf8_lossy(ByteView bytes);
std::u32string decode_utf8(ByteView bytes);
std::string encode_utf8(char32_t character);

}  // namespace rt

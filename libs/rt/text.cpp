#include "rt/text.h"

#include <unicode/utf8.h>

#include <algorithm>

namespace rt {
namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::optional<TextPair> split_at(std::string_view text, size_t at, size_t gap) {
    if (at == std::string_view::npos) return std::nullopt;
    return TextPair{text.substr(0, at), text.substr(at + gap)};
}

/// Consumes one character, or one ill-formed sequence, from a text that is not empty.
std::optional<char32_t> take_character(ByteView& text) {
    const auto available = static_cast<int32_t>(std::min<size_t>(text.size(), U8_MAX_LENGTH));
    int32_t used = 0;
    UChar32 character = 0;
    U8_NEXT(u8(text.data()), used, available, character);
    text.remove_prefix(used);
    if (character < 0) return std::nullopt;
    return character;
}

}  // namespace

std::string_view trim(std::string_view text) {
    constexpr std::string_view SPACE = " \t\n\v\f\r";
    text.remove_prefix(std::min(text.find_first_not_of(SPACE), text.size()));
    return text.substr(0, text.find_last_not_of(SPACE) + 1);
}

std::string to_lower(std::string_view text) {
    std::string result(text);
    std::ranges::transform(result, result.begin(), lower);
    return result;
}

std::string to_upper(std::string_view text) {
    std::string result(text);
    std::ranges::transform(result, result.begin(), upper);
    return result;
}

bool equals_ignore_case(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, {}, lower, lower);
}

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    while (const auto cut = split_at(text, text.find(separator), 1)) {
        pieces.push_back(cut->first);
        text = cut->second;
    }
    pieces.push_back(text);
    return pieces;
}

std::optional<TextPair> split_once(std::string_view text, std::string_view separator) {
    return split_at(text, text.find(separator), separator.size());
}

std::optional<TextPair> rsplit_once(std::string_view text, std::string_view separator) {
    return split_at(text, text.rfind(separator), separator.size());
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    if (from.empty()) return std::string(text);
    std::string result;
    while (const auto cut = split_once(text, from)) {
        result.append(cut->first).append(to);
        text = cut->second;
    }
    return result.append(text);
}

std::string to_hex(ByteView bytes) {
    constexpr std::string_view DIGITS = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const uint8_t byte : bytes) {
        text += DIGITS[byte >> 4];
        text += DIGITS[byte & 0xF];
    }
    return text;
}

std::optional<Bytes> from_hex(std::string_view text) {
    if (text.size() % 2 != 0) return std::nullopt;
    Bytes bytes(text.size() / 2, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) {
        const char* digits = &text[2 * i];
        if (std::from_chars(digits, digits + 2, *u8(&bytes[i]), 16).ptr != digits + 2) return std::nullopt;
    }
    return bytes;
}

bool is_utf8(ByteView bytes) {
    while (!bytes.empty()) {
        if (!take_character(bytes)) return false;
    }
    return true;
}

std::string_view cut_utf8(std::string_view text, std::size_t most) {
    if (text.size() <= most) return text;
    constexpr unsigned char CONTINUATION_MASK = 0xC0;
    constexpr unsigned char CONTINUATION = 0x80;
    std::size_t end = most;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & CONTINUATION_MASK) == CONTINUATION) --end;
    return text.substr(0, end);
}

std::string to_utf8_lossy(ByteView bytes) {
    std::string text;
    text.reserve(bytes.size());
    while (!bytes.empty()) text += encode_utf8(take_character(bytes).value_or(REPLACEMENT));
    return text;
}

std::u32string decode_utf8(ByteView bytes) {
    std::u32string characters;
    while (!bytes.empty()) characters += take_character(bytes).value_or(REPLACEMENT);
    return characters;
}

std::string encode_utf8(char32_t character) {
    if (character > 0x10FFFF || U_IS_SURROGATE(character)) character = REPLACEMENT;
    uint8_t encoded[U8_MAX_LENGTH];
    size_t size = 0;
    U8_APPEND_UNSAFE(encoded, size, character);
    return std::string(byte_view(encoded, size));
}

}  // namespace rt

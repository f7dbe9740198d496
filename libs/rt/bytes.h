// Byte strings, and integers in wire order.
#pragma once

#include <bit>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <ranges>
#include <string>
#include <string_view>

namespace rt {

/// Bytes are `std::string` because protobuf's are: a payload moves into and out of a message without a copy.
using Bytes = std::string;
using ByteView = std::string_view;

/// The same memory as C libraries want it.
inline const uint8_t* u8(const char* data) {
    return reinterpret_cast<const uint8_t*>(data);
}

inline uint8_t* u8(char* data) {
    return reinterpret_cast<uint8_t*>(data);
}

inline ByteView byte_view(const void* data, size_t size) {
    return {static_cast<const char*>(data), size};
}

/// A view of an array, vector or span.
ByteView byte_view(const std::ranges::contiguous_range auto& range) {
    return byte_view(std::ranges::data(range), std::ranges::size(range) * sizeof(*std::ranges::data(range)));
}

/// Sets the size without zeroing what is added, for a buffer that is about to be filled.
inline void resize_for_overwrite(Bytes& bytes, size_t size) {
    bytes.resize_and_overwrite(size, [size](char*, size_t) { return size; });
}

static_assert(std::endian::native == std::endian::little);

/// The loads and stores trust the caller to have checked the length.
template <std::integral T>
T load_le(const void* from) {
    T value;
    std::memcpy(&value, from, sizeof value);
    return value;
}

template <std::integral T>
T load_be(const void* from) {
    return std::byteswap(load_le<T>(from));
}

template <std::integral T>
void store_le(void* to, T value) {
    std::memcpy(to, &value, sizeof value);
}

template <std::integral T>
void store_be(void* to, T value) {
    store_le(to, std::byteswap(value));
}

template <std::integral T>
void append_le(Bytes& to, T value) {
    to += byte_view(&value, sizeof value);
}

template <std::integral T>
void append_be(Bytes& to, T value) {
    append_le(to, std::byteswap(value));
}

}  // namespace rt

// What a custom client sets: a signed file in the application bundle that renames the program and presets options.
// The presets are read once and never change, so looking them up takes no lock.
#pragma once

#include "vadro_common/config/config.h"

namespace vadro_common::config {

/// The value of `key`, or the empty text.
std::string value_or_empty(const OptionMap& map, std::string_view key);

/// The presets of one family of options. The user's stored values lie between the two layers.
struct Layers {
    OptionMap forced{};
    OptionMap defaults{};

    /// The value in the first layer that has the key, even an empty one.
    std::optional<std::string> find(const OptionMap& stored, std::string_view key) const;
    std::string get(const OptionMap& stored, std::string_view key) const { return find(stored, key).value_or(""); }
    OptionMap merged(const OptionMap& stored) const;

    /// A forced option, and a value equal to its default, are never stored.
    bool can_save(std::string_view key, std::string_view value) const;
    /// Stores the value, or clears the key when the value is empty or cannot be saved.
    void set(OptionMap& stored, std::string_view key, std::string_view value) const;
};

struct Presets {
    std::optional<std::string> app_name{};
    Layers general{};
    Layers local{};
    Layers display{};
    OptionMap builtin{};
    OptionMap hard{};

    /// The presets in a custom-client file: base64 of a JSON object signed with the key whose public half is
    /// `verifying_key`, in base64.
    static Result<Presets> from_signed_text(std::string_view text, std::string_view verifying_key);
    /// No presets when there is no such file, nor, after a log line, when it is rejected.
    static Presets load(const std::filesystem::path& file, std::string_view verifying_key);

    /// Whether a builtin key is exactly "Y".
    bool is_on(std::string_view key) const { return value_or_empty(builtin, key) == "Y"; }
    StorageAndSalt password() const;
};

}  // namespace vadro_common::config

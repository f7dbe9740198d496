#include "vadro_common/config/format/records.h"

#include "vadro_common/config/address_book.h"
#include "vadro_common/config/format/schema.h"
#include "vadro_common/config/record_pair.h"

namespace vadro_common::config {

template <>
struct Codec<GrantsField> {
    static Result<void> read(const Document& in, GrantsField& out, unsigned) {
        out = in.is_string() ? GrantsField{.text = in.get<std::string>()} : GrantsField{.is_text = false};
        return {};
    }
    static Document write(const GrantsField& field, unsigned) {
        return field.is_text ? Document(field.text) : Document(false);
    }
};

/// Read from a single step as well, the form in which a file held only the latest.
template <>
struct Codec<SpentSteps> {
    static Result<void> read(const Document& in, SpentSteps& out, unsigned) {
        if (in.is_array()) return Codec<std::vector<std::int64_t>>::read(in, out.steps, 0);
        out.steps = {TRY(decode<std::int64_t>(in))};
        return {};
    }
    static Document write(const SpentSteps& spent, unsigned) { return encode(spent.steps); }
};

template <>
struct Schema<KeyPair> {
    static constexpr auto NAME = "KeyPair";
    static constexpr auto SHAPE = Shape::Array;
    static constexpr std::tuple FIELDS{
        Field{"secret_key", &KeyPair::secret_key, Required | AsBytes},
        Field{"public_key", &KeyPair::public_key, Required | AsBytes},
    };
};

template <>
struct Schema<Config> {
    static constexpr auto NAME = "Config";
    static constexpr auto SHAPE = Shape::TableOrArray;
    static constexpr std::tuple FIELDS{
        Field{"id", &Config::id, OmitEmpty},
        Field{"enc_id", &Config::enc_id},
        Field{"password", &Config::password},
        Field{"salt", &Config::salt},
        Field{"key_pair", &Config::key_pair},
        Field{"key_confirmed", &Config::key_confirmed},
        Field{"keys_confirmed", &Config::keys_confirmed},
    };
};

template <>
struct Schema<Socks5Server> {
    static constexpr auto NAME = "Socks5Server";
    static constexpr auto SHAPE = Shape::TableOrArray;
    static constexpr std::tuple FIELDS{
        Field{"proxy", &Socks5Server::proxy},
        Field{"username", &Socks5Server::username},
        Field{"password", &Socks5Server::password},
    };
};

template <>
struct Schema<Config2> {
    static constexpr auto NAME = "Config2";
    static constexpr auto SHAPE = Shape::TableOrArray;
    static constexpr std::tuple FIELDS{
        Field{"rendezvous_server", &Config2::rendezvous_server},
        Field{"nat_type", &Config2::nat_type},
        Field{"serial", &Config2::serial},
        Field{"unlock_pin", &Config2::unlock_pin},
        Field{"trusted_devices", &Config2::trusted_devices, OmitEmpty},
        Field{"trusted_devices_v2", &Config2::trusted_devices_v2, OmitEmpty},
        Field{"socks", &Config2::socks, Strict},
        Field{"options", &Config2::options, SkipBadEntries},
        Field{"spent_2fa_steps", &Config2::spent_2fa_steps, SkipBadEntries | OmitEmpty},
    };
};

template <>
struct Schema<LocalConfig> {
    static constexpr auto NAME = "LocalConfig";
    static constexpr auto SHAPE = Shape::Table;
    static constexpr std::tuple FIELDS{
        Field{"remote_id", &LocalConfig::remote_id}, Field{"kb_layout_type", &LocalConfig::kb_layout_type},
        Field{"size", &LocalConfig::size},           Field{"fav", &LocalConfig::fav},
        Field{"options", &LocalConfig::options},     Field{"ui_flutter", &LocalConfig::ui_flutter},
    };
};

template <>
struct Schema<Status> {
    static constexpr auto NAME = "Status";
    static constexpr auto SHAPE = Shape::Table;
    static constexpr std::tuple FIELDS{
        Field{"values", &Status::values},
    };
};

template <>
struct Schema<UserDefaultConfig> {
    static constexpr auto NAME = "UserDefaultConfig";
    static constexpr auto SHAPE = Shape::Table;
    static constexpr std::tuple FIELDS{
        Field{"options", &UserDefaultConfig::options},
    };
};

template <>
struct Schema<Resolution> {
    static constexpr auto NAME = "Resolution";
    static constexpr auto SHAPE = Shape::TableOrArray;
    static constexpr std::tuple FIELDS{
        Field{"w", &Resolution::w, Required},
        Field{"h", &Resolution::h, Required},
    };
};

template <>
struct Schema<PortForwardEntry> {
    static constexpr auto NAME = "PortForwardEntry";
    static constexpr auto SHAPE = Shape::Array;
    static constexpr std::tuple FIELDS{
        Field{"local_port", &PortForwardEntry::local_port, Required},
        Field{"remote_host", &PortForwardEntry::remote_host, Required},
        Field{"remote_port", &PortForwardEntry::remote_port, Required},
    };
};

template <>
struct Schema<PeerInfoSerde> {
    static constexpr auto NAME = "PeerInfoSerde";
    static constexpr auto SHAPE = Shape::Table;
    static constexpr std::tuple FIELDS{
        Field{"username", &PeerInfoSerde::username},
        Field{"hostname", &PeerInfoSerde::hostname},
        Field{"platform", &PeerInfoSerde::platform},
    };
};

template <>
struct Schema<TransferSerde> {
    static constexpr auto NAME = "TransferSerde";
    static constexpr auto SHAPE = Shape::Table;
    static constexpr std::tuple FIELDS{
        Field{"write_jobs", &TransferSerde::write_jobs},
        Field{"read_jobs", &TransferSerde::read_jobs},
    };
};

template <>
struct Schema<PeerConfig> {
    static constexpr auto NAME = "PeerConfig";
    static constexpr auto SHAPE = Shape::Table;
    static constexpr std::tuple FIELDS{
        Field{"password", &PeerConfig::password, AsBytes},
        Field{"trusted_device_v2", &PeerConfig::trusted_device_v2, Strict | OmitEmpty},
        Field{"size", &PeerConfig::size},
        Field{"size_ft", &PeerConfig::size_ft},
        Field{"size_pf", &PeerConfig::size_pf},
        Field{"view_style", &PeerConfig::view_style, OmitEmpty},
        Field{"scroll_style", &PeerConfig::scroll_style, OmitEmpty},
        Field{"edge_scroll_edge_thickness", &PeerConfig::edge_scroll_edge_thickness, Strict},
        Field{"image_quality", &PeerConfig::image_quality, OmitEmpty},
        Field{"custom_image_quality", &PeerConfig::custom_image_quality, Strict | OmitEmpty},
        Field{"show_remote_cursor", &PeerConfig::show_remote_cursor},
        Field{"lock_after_session_end", &PeerConfig::lock_after_session_end},
        Field{"terminal-persistent", &PeerConfig::terminal_persistent},
        Field{"privacy_mode", &PeerConfig::privacy_mode},
        Field{"allow_swap_key", &PeerConfig::allow_swap_key},
        Field{"port_forwards", &PeerConfig::port_forwards},
        Field{"direct_failures", &PeerConfig::direct_failures},
        Field{"disable_audio", &PeerConfig::disable_audio},
        Field{"disable_clipboard", &PeerConfig::disable_clipboard},
        Field{"enable-file-copy-paste", &PeerConfig::enable_file_copy_paste},
        Field{"show_quality_monitor", &PeerConfig::show_quality_monitor},
        Field{"follow_remote_cursor", &PeerConfig::follow_remote_cursor},
        Field{"follow_remote_window", &PeerConfig::follow_remote_window},
        Field{"keyboard_mode", &PeerConfig::keyboard_mode, OmitEmpty},
        Field{"view_only", &PeerConfig::view_only},
        Field{"show_my_cursor", &PeerConfig::show_my_cursor},
        Field{"sync-init-clipboard", &PeerConfig::sync_init_clipboard},
        Field{"reverse_mouse_wheel", &PeerConfig::reverse_mouse_wheel, OmitEmpty},
        Field{"displays_as_individual_windows", &PeerConfig::displays_as_individual_windows, OmitEmpty},
        Field{"use_all_my_displays_for_the_remote_session", &PeerConfig::use_all_my_displays_for_the_remote_session,
              OmitEmpty},
        Field{"trackpad-speed", &PeerConfig::trackpad_speed, Strict},
        Field{"custom_resolutions", &PeerConfig::custom_resolutions, OmitEmpty},
        Field{"options", &PeerConfig::options, OmitEmpty},
        Field{"ui_flutter", &PeerConfig::ui_flutter},
        Field{"info", &PeerConfig::info, Strict},
        Field{"transfer", &PeerConfig::transfer, Strict},
    };
};

template <>
struct Schema<AbPeer> {
    static constexpr auto NAME = "AbPeer";
    static constexpr auto SHAPE = Shape::TableOrArray;
    static constexpr std::tuple FIELDS{
        Field{"id", &AbPeer::id, StrictIfNested},
        Field{"hash", &AbPeer::hash, StrictIfNested},
        Field{"username", &AbPeer::username, StrictIfNested},
        Field{"hostname", &AbPeer::hostname, StrictIfNested},
        Field{"platform", &AbPeer::platform, StrictIfNested},
        Field{"alias", &AbPeer::alias, StrictIfNested},
        Field{"tags", &AbPeer::tags, StrictIfNested},
    };
};

template <>
struct Schema<AbEntry> {
    static constexpr auto NAME = "AbEntry";
    static constexpr auto SHAPE = Shape::TableOrArray;
    static constexpr std::tuple FIELDS{
        Field{"guid", &AbEntry::guid, StrictIfNested},
        Field{"name", &AbEntry::name, StrictIfNested},
        Field{"peers", &AbEntry::peers, StrictIfNested},
        Field{"tags", &AbEntry::tags, StrictIfNested},
        Field{"tag_colors", &AbEntry::tag_colors, StrictIfNested},
    };
};

template <>
struct Schema<Ab> {
    static constexpr auto NAME = "Ab";
    static constexpr auto SHAPE = Shape::TableOrArray;
    static constexpr std::tuple FIELDS{
        Field{"access_token", &Ab::access_token, StrictIfNested},
        Field{"ab_entries", &Ab::ab_entries, StrictIfNested},
    };
};

template <class Record>
Result<Record> read_record(const Document& document, Record base) {
    return decode(document, std::move(base));
}

template <class Record>
Document write_record(const Record& record) {
    return encode(record);
}

template <class Record>
NotText find_not_text(const Document& document) {
    std::vector<std::string> path;
    NotText found;
    TextFields<Record>::find(document, 0, path, found);
    return found;
}

template NotText find_not_text<Config>(const Document&);
template NotText find_not_text<Config2>(const Document&);
template NotText find_not_text<LocalConfig>(const Document&);

template Result<Config> read_record(const Document&, Config);
template Result<Config2> read_record(const Document&, Config2);
template Result<LocalConfig> read_record(const Document&, LocalConfig);
template Result<Status> read_record(const Document&, Status);
template Result<UserDefaultConfig> read_record(const Document&, UserDefaultConfig);
template Result<PeerConfig> read_record(const Document&, PeerConfig);
template Result<Ab> read_record(const Document&, Ab);

template Document write_record(const Config&);
template Document write_record(const Config2&);
template Document write_record(const LocalConfig&);
template Document write_record(const Status&);
template Document write_record(const PeerConfig&);

Document record_pair_to_json(const RecordPair& pair) {
    return Document::array({encode(pair.first), encode(pair.second)});
}

Result<RecordPair> record_pair_from_json(const Document& json) {
    if (!json.is_array() || json.size() != 2) return fail("invalid type, expected a tuple of size 2");
    Config identity = TRY(decode<Config>(json[0]));
    Config2 settings = TRY(decode<Config2>(json[1]));
    return RecordPair{std::move(identity), std::move(settings)};
}

}  // namespace vadro_common::config

#include "fixture.h"
#include "vadro_common/compress.h"
#include "vadro_common/config/address_book.h"
#include "vadro_common/config/password_security.h"

namespace vadro_common::config {
namespace {

using Peers = ConfigTest;

PeerConfig load_text(std::string_view text) {
    put(PeerConfig::path("7"), text);
    return PeerConfig::load("7");
}

TEST_F(Peers, EveryIdHasItsFileInsideTheFolder) {
    const std::pair<std::string, const char*> cases[] = {
        {"192.168.1.5", "192.168.1.5.toml"},
        {"host:21118", "base64_aG9zdDoyMTExOA==.toml"},
        {"ab?c", "base64_YWI/Yw==.toml"},
        {"../x", "base64_Li4veA==.toml"},
        {"..", "...toml"},
        {"", ".toml"},
        {std::string("..\0", 3), "base64_Li4A.toml"},
    };
    for (const auto& [id, name] : cases) {
        PeerConfig{.keyboard_mode = name}.store(id);
        EXPECT_TRUE(fs::is_regular_file(Config::path("peers") / name)) << name;
        EXPECT_EQ(PeerConfig::load(id).keyboard_mode, name);
    }
}

TEST_F(Peers, ANewOneTakesTheDisplayDefaultsAndKeepsItsChanges) {
    put(Config::file_("_default"),
        "[options]\nview_only = 'Y'\ncustom_image_quality = '62.9'\ncodec-preference = 'av1'");
    PeerConfig peer = PeerConfig::load("7");
    EXPECT_FALSE(fs::exists(PeerConfig::path("7")));
    EXPECT_EQ(peer, (PeerConfig{.view_style = "original",
                                .scroll_style = "scrollauto",
                                .edge_scroll_edge_thickness = 100,
                                .image_quality = "balanced",
                                .custom_image_quality = {62},
                                .enable_file_copy_paste = true,
                                .view_only = true,
                                .trackpad_speed = 100,
                                .options = {{"codec-preference", "av1"},
                                            {"custom-fps", "30"},
                                            {"zoom-cursor", ""},
                                            {"i444", ""},
                                            {"swap-left-right-mouse", ""},
                                            {"collapse_toolbar", ""}}}));

    peer.view_only = false;
    peer.size = {1, -2, 3, 4};
    peer.port_forwards = {{8080, "localhost", 80}};
    peer.custom_resolutions = {{"0", {1920, 1080}}};
    peer.info.hostname = "desk";
    peer.transfer.read_jobs = {R"({"id":1})"};
    peer.store("7");
    EXPECT_EQ(PeerConfig::load("7"), peer);
}

TEST_F(Peers, MostKeysRepairThemselvesButSixDamageTheFile) {
    const PeerConfig repaired = load_text("keyboard_mode = 'map'");
    EXPECT_TRUE(repaired.options.empty());
    for (const char* line :
         {"view_style = ''", "scroll_style = 1", "trackpad-speed = 9", "trackpad-speed = 1001",
          "edge_scroll_edge_thickness = 151", "custom_image_quality = [50, 60]", "custom_image_quality = [4096]",
          "size = [1, 2, 3]", "password = [300]", "view_only = 'Y'", "port_forwards = [[1, 'a']]",
          "options = {a = 'b', c = 1}", "info = {username = 1}", "custom_resolutions = {0 = {w = 1}}"}) {
        EXPECT_EQ(load_text("keyboard_mode = 'map'\n" + std::string(line)), repaired) << line;
    }
    PeerConfig salvaged = PeerConfig::load("unknown");
    salvaged.keyboard_mode = "map";
    for (const char* line : {"trusted_device_v2 = 1", "trackpad-speed = '50'", "edge_scroll_edge_thickness = 50.0",
                             "custom_image_quality = ['50']", "info = []", "transfer = 1"}) {
        put(PeerConfig::path("7"), "keyboard_mode = 'map'\n" + std::string(line));
        EXPECT_EQ(error_of(PeerConfig::get_trusted_device_v2("7")), "Invalid configuration file");
        // What still reads is kept, and the file is made whole from it.
        EXPECT_EQ(PeerConfig::load("7"), salvaged) << line;
        EXPECT_EQ(must(PeerConfig::get_trusted_device_v2("7")), "");
    }
}

TEST_F(Peers, ADamagedFileIsKeptBesideAndWhatStillReadsOfItStays) {
    const auto copies = [] {
        std::vector<std::string> kept;
        for (const auto& entry : fs::directory_iterator(Config::path("peers"))) {
            if (entry.path().filename().native().starts_with("7.toml.damaged-")) kept.push_back(contents(entry.path()));
        }
        return kept;
    };
    PeerConfig{.view_style = "adaptive", .options = {{"custom-fps", "60"}}}.store("7");
    must(PeerConfig::set_trusted_device_v2("7", "issued", {.hostname = "desk"}));
    const std::string whole = contents(PeerConfig::path("7"));

    // Damaged between sessions: found as the next one loads it.
    const std::string broken = "oops =\n" + whole;
    put(PeerConfig::path("7"), broken);
    const PeerConfig loaded = PeerConfig::load("7");
    EXPECT_EQ(loaded.view_style, "adaptive");
    EXPECT_EQ(loaded.options, (OptionMap{{"custom-fps", "60"}}));
    EXPECT_EQ(loaded.info.hostname, "desk");
    EXPECT_EQ(copies(), std::vector{broken});
    EXPECT_EQ(must(PeerConfig::get_trusted_device_v2("7")), "issued");

    // Damaged during one: kept beside before the session's change replaces it, with the credential.
    put(PeerConfig::path("7"), whole + "oops =\n");
    PeerConfig changed = loaded;
    changed.view_style = "original";
    changed.store("7");
    EXPECT_EQ(copies().size(), 2U);
    EXPECT_EQ(PeerConfig::load("7").view_style, "original");
    EXPECT_EQ(must(PeerConfig::get_trusted_device_v2("7")), "issued");
}

TEST_F(Peers, TheFileIsTheAuthorityForTheCredential) {
    const PeerConfig stale{.password = "hash", .trusted_device_v2 = "stale"};
    stale.store("7");
    must(PeerConfig::set_trusted_device_v2("7", "issued", {.hostname = "desk"}));
    EXPECT_EQ(PeerConfig::load("7").password, "hash");
    stale.store("7");
    {
        const Unreadable file(PeerConfig::path("7"));
        stale.store("7");
    }
    EXPECT_EQ(must(PeerConfig::get_trusted_device_v2("7")), "issued");
}

TEST_F(Peers, DisplayDefaultsAreCheckedAndFollowTheirFileWithinASecond) {
    config.presets.display = {.forced = {{"i444", "Y"}}, .defaults = {{"image_quality", "best"}}};
    DisplayDefaults& defaults = config.restart().display_defaults;
    const std::array<const char*, 3> cases[] = {
        {"i444", "N", "Y"},
        {"image_quality", "", "balanced"},
        {"view_style", "Adaptive", "original"},
        {"enable-file-copy-paste", "n", "Y"},
        {"enable-file-copy-paste", "", ""},
        {"custom-fps", "62.50", "62.5"},
        {"custom-fps", "4.9", "30"},
        {"custom-fps", "nan", "30"},
        {"custom_image_quality", "4095.0", "4095"},
        {"trackpad-speed", "+050", "50"},
        {"trackpad-speed", "1001", "100"},
    };
    Instant now = Clock::now();
    for (const auto& [key, stored, expected] : cases) {
        put(Config::file_("_default"), fmt::format("options.{} = '{}'", key, stored));
        EXPECT_EQ(defaults.read(key, now += 2s), expected) << key << " = " << stored;
    }
    put(Config::file_("_default"), "options.trackpad-speed = '10'");
    EXPECT_EQ(defaults.read("trackpad-speed", now + 1s), "100");
    EXPECT_EQ(defaults.read("trackpad-speed", now + 1001ms), "10");
    EXPECT_EQ(defaults.read("image_quality"), "best");
}

struct AddressBook : ConfigTest {
    static Ab load_json(std::string_view json) {
        put(Ab::path(), password_security::sealer().seal(compress(json)));
        return Ab::load();
    }
};

TEST_F(AddressBook, GivesHashesFromThePersonalBookOfTheSignedInUser) {
    const Ab cache = load_json(R"({"access_token": "token", "ab_entries": [
        {"name": "Empty", "peers": 7},
        {"name": "Shared", "peers": [{"id": "8", "hash": "YQ=="}]},
        ["guid", "My address book", [["7", "YWI="], {"id": "9", "hash": "?"}]]]})");
    EXPECT_EQ(cache.password_hash("7", "token"), "ab");
    EXPECT_FALSE(cache.password_hash("7", "other") || cache.password_hash("8", "token") ||
                 cache.password_hash("9", "token"));
    EXPECT_TRUE(fs::exists(Ab::path()));
}

TEST_F(AddressBook, AnUnusableCacheIsDeleted) {
    for (const char* json : {R"(["t"] x)", R"({"access_token": "t", "access_token": "t"})", R"(["t", [7]])",
                             R"(["t", [{"peers": [{"hash": {}}]}]])"}) {
        EXPECT_EQ(load_json(json).access_token, "") << json;
        EXPECT_FALSE(fs::exists(Ab::path()));
    }
}

}  // namespace
}  // namespace vadro_common::config

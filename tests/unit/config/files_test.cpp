#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <nlohmann/json.hpp>
#include <set>
#include <span>
#include <thread>

#include "fixture.h"
#include "rt/owner.h"
#include "vadro_common/config/format/record_file.h"
#include "vadro_common/config/local_config.h"
#include "vadro_common/config/record_pair.h"

namespace vadro_common::config {
namespace {

using Files = ConfigTest;
using testing::StartsWith;

/// Runs `body` in a copy of this process, which never returns.
pid_t in_child(const std::function<void()>& body) {
    const pid_t child = ::fork();
    if (child != 0) return child;
    body();
    std::_Exit(0);
}

int wait_for(pid_t child) {
    int status = 0;
    ::waitpid(child, &status, 0);
    return status;
}

void limit_file_size(rlim_t bytes) {
    const rlimit size{bytes, bytes};
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_FSIZE, &size);
    ::setrlimit(RLIMIT_CORE, &no_core);
}

TEST(ProcessStore, FollowsTheEnvironment) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // The environment is read once, so this needs a new process.
    const auto print_paths = [] {
        const support::TempDir runtime;
        const support::TempDir shared;
        fs::permissions(shared.path(), fs::perms::all | fs::perms::sticky_bit);
        ::setenv("XDG_CONFIG_HOME", "/nowhere", 1);
        ::setenv("PAVRINEL_APP_NAME", " My App.2 ", 1);
        ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
        fmt::print(stderr, "{}|{}|{}", Config::file_("2").native(), Config::ipc_path("_service"),
                   fs::path(Config::ipc_path("_cm")).lexically_relative(runtime.path()).native());
        // Without a runtime folder of the user's own, the sockets are where no other user can make a folder.
        for (const char* other : {shared.path().c_str(), "relative", ""}) {
            ::setenv("XDG_RUNTIME_DIR", other, 1);
            fmt::print(stderr, "|{}", Config::ipc_path("_cm"));
        }
        std::_Exit(0);
    };
    const std::string fallback = "/nowhere/com.kelvoran.My-App.2/ipc/ipc_cm";
    EXPECT_EXIT(
        print_paths(), testing::ExitedWithCode(0),
        testing::Eq(fmt::format("/nowhere/com.kelvoran.My-App.2/My App.22.toml|/tmp/My App.2-service/ipc_service|"
                                "My App.2/ipc_cm|{}|{}|{}",
                                fallback, fallback, fallback)));
}

TEST_F(Files, WithoutAHomeNothingIsWritten) {
    const support::TempDir working_folder;
    const fs::path before = fs::current_path();
    fs::current_path(working_folder.path());
    Store homeless(Folder::of_application("", "App"), {}, config.machine);
    homeless.settings.set_option("a", "b");
    homeless.peers.store("7", {});
    EXPECT_FALSE(homeless.identity.set_permanent_password("secret"));
    EXPECT_EQ(error_of(homeless.peers.set_trusted_device("7", "x", {})),
              "Bad configuration directory: \"\" is a root or prefix");
    EXPECT_TRUE(fs::is_empty(working_folder.path()));
    fs::current_path(before);
}

TEST_F(Files, DamageStopsNothingAndTheNextStoreMendsIt) {
    // The parser would recurse once for each part of the deep header, and is undefined on the character.
    for (const std::string& damage :
         std::vector<std::string>{"not = = toml", "a = '\xff'", "a = 1\na = 2", "café = 1", deep_header()}) {
        for (const char* suffix : {"", "2", "_local", "_status", "_default"}) put(Config::file_(suffix), damage);
        put(PeerConfig::path("7"), damage);
        config.restart();
        EXPECT_EQ(Config::get_option("a") + LocalConfig::get_option("a") + Status::get("a"), "");
        EXPECT_EQ(PeerConfig::load("7"), PeerConfig::load("unknown"));
        EXPECT_EQ(contents(settings_file), damage);

        const KeyPair keys = Config::get_key_pair();
        // The options are written again only once what could be read of them is accepted.
        EXPECT_FALSE(Config::set_option("a", "1"));
        EXPECT_EQ(contents(settings_file), damage);
        EXPECT_TRUE(Config2::accept_damage());
        EXPECT_TRUE(Config::set_option("a", "1"));
        LocalConfig::set_option("a", "2");
        Status::set("a", "3");
        PeerConfig{.keyboard_mode = "4"}.store("7");
        config.restart();
        EXPECT_EQ(Config::get_key_pair(), keys);
        EXPECT_EQ(Config::get_option("a") + LocalConfig::get_option("a") + Status::get("a"), "123");
        EXPECT_EQ(PeerConfig::load("7").keyboard_mode, "4");
    }
}

TEST_F(Files, AValueOfTheWrongKindCostsOnlyItself) {
    put(main_file,
        "salt = 'kept'\nkey_confirmed = 'true'\nkey_pair = [[1], [256]]\nkeys_confirmed = {a = true, b = 1}");
    put(settings_file,
        "\xef\xbb\xbfserial = '7'\nnat_type = 1.0\nrendezvous_server = 'kept'\n[options]\nwhitelist = '10.0.0.1'");
    const Config identity = Config::get();
    EXPECT_EQ(identity, (Config{.id = identity.id, .salt = "kept"}));
    Config::set_option("added", "Y");
    config.restart();
    EXPECT_EQ(Config2::get(),
              (Config2{.rendezvous_server = "kept", .options = {{"whitelist", "10.0.0.1"}, {"added", "Y"}}}));
}

TEST_F(Files, AnyTextReadsBack) {
    const OptionMap options = {
        {"", "no key"}, {"a.b \"c\"", "'''\"\"\"\\\n\t\x01\x7f"}, {"ключ", "😀"}, {"[x]", Bytes(1, '\0')}};
    Config::set_options(options);
    Config::set_option("broken", "a\xff");
    config.restart();
    EXPECT_EQ(Config::get_option("broken"), "a\uFFFD");
    Config::set_option("broken", "");
    EXPECT_EQ(Config::get_options(), options);
}

TEST_F(Files, TheFoldersAreTheUsersAloneWhateverTheUmask) {
    // Under a lax mask another user could replace the files in them, or list the peers.
    const mode_t usual = ::umask(0);
    Config::set_option("a", "b");
    PeerConfig{}.store("7");
    ::umask(usual);

    using enum fs::perms;
    for (const fs::path& folder : {main_file.parent_path(), PeerConfig::path("7").parent_path()}) {
        EXPECT_EQ(fs::status(folder).permissions(), owner_all) << folder;
    }
    for (const fs::path& file : {settings_file, PeerConfig::path("7")}) {
        EXPECT_EQ(fs::status(file).permissions(), owner_read | owner_write) << file;
    }
}

/// What the link names, or nothing once it is no link.
std::string link_of(const fs::path& link) {
    return fs::is_symlink(fs::symlink_status(link)) ? fs::read_symlink(link).native() : "";
}

TEST_F(Files, AStoreWritesTheFileThatALinkNamesAndTheLinkStays) {
    // As a dotfile manager makes them: a link to a link, each relative, to a file kept in a folder of its own.
    const fs::path dotfiles = settings_file.parent_path().parent_path() / "dotfiles";
    const fs::path kept = dotfiles / "pavrinel" / "settings.toml";
    put(kept, "[options]\nkept = 'yes'\n");
    fs::permissions(kept,
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    fs::create_symlink("pavrinel/settings.toml", dotfiles / "current.toml");
    fs::create_directories(settings_file.parent_path());
    fs::create_symlink("../dotfiles/current.toml", settings_file);
    config.restart();
    ASSERT_EQ(Config::get_option("kept"), "yes");

    must(Config::set_option("value", "new"));
    EXPECT_EQ(link_of(settings_file), "../dotfiles/current.toml");
    EXPECT_EQ(link_of(dotfiles / "current.toml"), "pavrinel/settings.toml");
    EXPECT_EQ(fs::status(kept).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    const auto names = [](const fs::path& folder) {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(folder)) found.push_back(entry.path().filename());
        std::ranges::sort(found);
        return found;
    };
    EXPECT_THAT(names(kept.parent_path()), ElementsAre("settings.toml")) << "no temporary copy is left";
    config.restart();
    EXPECT_EQ(Config::get_option("kept") + Config::get_option("value"), "yesnew");
    EXPECT_THAT(contents(kept), HasSubstr("value = \"new\""));

    // A write through the link that was cut short left its copy beside the file that the link names.
    const pid_t gone = in_child([] {});
    wait_for(gone);
    const fs::path abandoned = fmt::format("{}.writing-{}-aB3dE9", kept.native(), gone);
    const fs::path not_ours = kept.parent_path() / fmt::format("notes.toml.writing-{}-aB3dE9", gone);
    put(abandoned, "secret");
    put(not_ours, "the user's");
    // A link of the user's own, which no store follows, beside the program's files: what it names is the user's.
    const fs::path work = dotfiles.parent_path() / "work";
    const fs::path users = fmt::format("{}/report.toml.writing-{}-abcdef", work.native(), gone);
    put(work / "report.toml", "the user's");
    put(users, "the user's");
    fs::create_symlink("../work/report.toml", settings_file.parent_path() / "notes.toml");
    fs::create_symlink("../work/report.toml", settings_file.parent_path() / "notes.json");
    remove_abandoned_copies(store().folder);
    EXPECT_FALSE(fs::exists(abandoned));
    EXPECT_TRUE(fs::exists(not_ours)) << "a copy of no file that the store writes there";
    EXPECT_TRUE(fs::exists(users)) << "a copy beside a file that no store writes";
}

TEST_F(Files, ALinkToNoFileYetMakesItAndOneToWhatHoldsNoSettingsIsReplacedAlone) {
    const fs::path elsewhere = settings_file.parent_path().parent_path() / "elsewhere";
    const fs::path mine = elsewhere / "mine.toml";
    fs::create_directories(elsewhere / "folder");
    put(mine, "the user's");
    must(Config::set_option("kept", "yes"));
    const KeyPair keys = Config::get_key_pair();
    const std::string identity = contents(main_file);
    struct Case {
        std::string name;
        std::string suffix;
        fs::path target;
        bool link_stays;
        std::string refusal = "";  ///< Empty where the store succeeds.
    };
    // Once the store had made the folder that is not there yet, ".." would lead out of it to another file.
    const std::string back_out = "leads through 'nowhere', a folder that is not made yet, and out of it by '..'";
    const std::vector<Case> cases{
        {"a file yet to be made", "_local", elsewhere / "new.toml", true},
        {"a file in folders yet to be made", "_local", elsewhere / "missing" / "new.toml", true},
        {"a file yet to be made, by '..' out of folders that are there", "_local", "../elsewhere/folder/../up.toml",
         true},
        {"a folder", "_local", elsewhere / "folder", false},
        {"a device", "_local", "/dev/null", false},
        {"itself", "_local", Config::file_("_local"), false},
        {"a file of the user's, by '..' out of a folder yet to be made", "_local", "../elsewhere/nowhere/../mine.toml",
         true, back_out},
        {"no file, by '..' out of a folder yet to be made", "_local", elsewhere / "nowhere" / ".." / "fresh.toml", true,
         back_out},
        {"the identity file, so", "2", fs::path("nowhere") / ".." / main_file.filename(), true, back_out},
    };
    for (const Case& shape : cases) {
        SCOPED_TRACE(shape.name);
        const fs::path file = Config::file_(shape.suffix);
        fs::remove(file);
        fs::create_symlink(shape.target, file);
        config.restart();
        const bool settings = shape.suffix == "2";
        const Result<void> stored =
            settings ? Config::set_option("value", "new") : LocalConfig::set_option("value", "new");
        EXPECT_EQ(link_of(file), shape.link_stays ? shape.target.native() : "");
        config.restart();
        const std::string value = settings ? Config::get_option("value") : LocalConfig::get_option("value");
        if (shape.refusal.empty()) {
            EXPECT_TRUE(stored.has_value());
            EXPECT_TRUE(fs::is_regular_file(file));
            EXPECT_EQ(value, "new");
        } else {
            EXPECT_THAT(error_of(stored), HasSubstr(shape.refusal));
            EXPECT_EQ(value, "");
        }
    }
    EXPECT_EQ(fs::status(elsewhere / "missing").permissions(), fs::perms::owner_all);
    EXPECT_TRUE(fs::is_regular_file(elsewhere / "up.toml"));
    EXPECT_TRUE(fs::is_empty(elsewhere / "folder"));
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    EXPECT_EQ(contents(mine), "the user's");
    EXPECT_FALSE(fs::exists(elsewhere / "nowhere")) << "a refused store makes no folder";
    EXPECT_FALSE(fs::exists(elsewhere / "fresh.toml"));
    EXPECT_FALSE(fs::exists(settings_file.parent_path() / "nowhere"));
    EXPECT_EQ(contents(main_file), identity);
    EXPECT_EQ(Config::get_key_pair(), keys);
}

TEST_F(Files, AStoreThroughALinkPutsItsFileOverNoneThatTookThePlaceOfTheOneItFound) {
    // A person who, in the very moment that a store has made its copy, makes the file that the link names or puts
    // another in its place. Whenever they do so before the store is done, their file is the one that stays.
    const fs::path elsewhere = settings_file.parent_path().parent_path() / "elsewhere";
    const fs::path target = elsewhere / "race.toml";
    const fs::path theirs = elsewhere / "theirs.toml";
    const fs::path link = Config::file_("_local");
    fs::create_directories(elsewhere);
    fs::create_directories(link.parent_path());
    fs::create_symlink(target, link);
    // Long enough to write that the person comes first, most of the time.
    std::string text;
    while (text.size() < 2 * 1024 * 1024) text += "a = 'long enough to write that a person comes first'\n";
    const rt::Fd watch(::inotify_init1(IN_CLOEXEC));
    ASSERT_TRUE(watch);
    ASSERT_GE(::inotify_add_watch(watch.get(), elsewhere.c_str(), IN_CREATE), 0);
    const auto when_a_copy_is_made = [&](const std::function<bool()>& act) {
        std::array<char, 4096> events;
        for (pollfd ready{watch.get(), POLLIN, 0}; ::poll(&ready, 1, 5000) == 1;) {
            const auto size = ::read(watch.get(), events.data(), events.size());
            for (auto at = 0; at < size;) {
                const auto* event = reinterpret_cast<const inotify_event*>(events.data() + at);
                if (event->len > 0 && std::string_view(event->name).starts_with("race.toml.writing-")) return act();
                at += sizeof(inotify_event) + event->len;
            }
        }
        return false;
    };
    struct Case {
        std::string name;
        bool found;  ///< Whether the link names a file when the store begins.
        std::function<bool()> act;
    };
    const std::vector<Case> cases{
        {"no file yet, and the person makes one", false,
         [&] {
             const rt::Fd made(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
             return made && ::write(made.get(), "the user's", 10) == 10;
         }},
        {"a file, and the person puts another in its place", true,
         [&] { return ::rename(theirs.c_str(), target.c_str()) == 0; }},
    };
    for (const Case& shape : cases) {
        SCOPED_TRACE(shape.name);
        int met = 0;
        for (int round = 0; round < 20; ++round) {
            fs::remove(target);
            if (shape.found) put(target, "found");
            put(theirs, "the user's");
            bool acted = false;
            std::thread person([&] { acted = when_a_copy_is_made(shape.act); });
            const Result<void> stored = replace_file(link, text, Flush::No);
            person.join();
            met += acted;
            EXPECT_EQ(contents(target), acted ? "the user's" : text);
            if (!acted) EXPECT_TRUE(stored.has_value());
            EXPECT_EQ(link_of(link), target.native());
            for (const auto& entry : fs::directory_iterator(elsewhere)) {
                EXPECT_FALSE(entry.path().filename().native().contains(".writing-")) << "no copy is left";
            }
        }
        RecordProperty(shape.found ? "replaced" : "made", met);
    }
}

TEST_F(Files, AnEditorThatSavesAsAStoreThroughALinkPutsItsCopyInPlaceKeepsItsLatestSaveThere) {
    // An editor saves by writing beside the file and renaming over it, at the moments when the store's copy and the
    // file change places: just before the store's own exchange (0), right after it (1), and after each exchange of the
    // store's putting back (2 on).
    const fs::path elsewhere = settings_file.parent_path().parent_path() / "elsewhere";
    const fs::path target = elsewhere / "s.toml";
    const fs::path link = Config::file_("_local");
    fs::create_directories(elsewhere);
    fs::create_directories(link.parent_path());
    fs::create_symlink(target, link);
    const std::string latest = fmt::format(
        "Failed to write configuration file: '{}' was replaced while the store wrote it, and holds the latest file "
        "put in its place",
        target.native());
    const std::string again_and_again = fmt::format(
        "Failed to write configuration file: '{}' was replaced again and again while the store wrote it: it holds one "
        "of the latest files put in its place, and the other is kept beside it as",
        target.native());
    struct Case {
        std::string name;
        std::set<int> saves_at;
        std::string holds;                ///< What the file holds after the store, where the store is refused.
        std::string answer;               ///< Empty where the store succeeds.
        std::optional<int> removes_at{};  ///< When the editor removes the file instead.
        std::string kept_aside{};         ///< What the file beside holds, where the latest is kept so.
        std::optional<int> cleans_at{};   ///< When another process's start removes what killed stores left.
    };
    const std::vector<Case> cases{
        {"no save", {}, "stored", ""},
        {"a save over the store's copy, after the exchange", {1}, "save 1", ""},
        {"a save just before the exchange", {0}, "save 1", latest},
        {"a save before the exchange and one after", {0, 1}, "save 2", latest},
        {"and one more as the first goes back", {0, 1, 2}, "save 3", latest},
        {"and one after each going back", {0, 1, 2, 3, 4}, "save 5", latest},
        {"a save before the exchange, and the file removed after", {0}, "save 1", latest, 1},
        // The save is held under the name of the store's copy then.
        {"a save before the exchange, and a start's cleanup after", {0}, "save 1", latest, {}, "", 1},
        // The store gives up, with the two latest saves that it knows of in the place and beside.
        {"a save at every moment", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, "save 10", again_and_again, {}, "save 9"},
    };
    for (const Case& shape : cases) {
        SCOPED_TRACE(shape.name);
        for (const auto& entry : fs::directory_iterator(elsewhere)) fs::remove(entry.path());
        put(target, "found");
        int saves = 0;
        const auto edit = [&](int moment) {
            if (moment == shape.removes_at) fs::remove(target);
            if (moment == shape.cleans_at) remove_abandoned_copies(store().folder);
            if (!shape.saves_at.contains(moment)) return;
            const fs::path save = elsewhere / ".s.toml.edited";
            put(save, fmt::format("save {}", ++saves));
            fs::rename(save, target);
        };
        const Result<void> stored = replace_file(link, "stored", Flush::No, edit);
        EXPECT_EQ(stored ? "" : stored.error().message().substr(0, shape.answer.size()), shape.answer);
        EXPECT_EQ(contents(target), shape.holds);
        std::vector<std::string> beside;
        for (const auto& entry : fs::directory_iterator(elsewhere)) {
            const std::string name = entry.path().filename().native();
            EXPECT_FALSE(name.contains(".writing-")) << "a copy that a start removes: " << contents(entry.path());
            if (name != "s.toml") beside.push_back(name);
        }
        if (shape.kept_aside.empty()) {
            EXPECT_THAT(beside, ElementsAre());
        } else {
            ASSERT_THAT(beside, ElementsAre(StartsWith("s.toml.saved-")));
            EXPECT_EQ(contents(elsewhere / beside.front()), shape.kept_aside);
            EXPECT_THAT(stored.error().message(), HasSubstr(fmt::format("kept beside it as '{}'", beside.front())));
        }
        EXPECT_EQ(link_of(link), target.native());
    }
}

TEST_F(Files, AProcessKilledWhileStoringLeavesTheOldFileOrTheNew) {
    const std::string old_value(100'000, 'o');
    const std::string new_value(100'000, 'n');
    Config::set_option("value", old_value);

    // The limit kills it in the very middle of the write.
    const int status = wait_for(in_child([&] {
        limit_file_size(50'000);
        Config::set_option("value", new_value);
    }));
    EXPECT_TRUE(WIFSIGNALED(status));
    config.restart();
    EXPECT_TRUE(Config::get_option("value") == old_value);

    for (int round = 0; round < 20; ++round) {
        const pid_t child = in_child([&] {
            for (int i = 0; i < 10'000; ++i) Config::set_option("value", i % 2 ? old_value : new_value);
        });
        std::this_thread::sleep_for(round * 1ms);
        ::kill(child, SIGKILL);
        wait_for(child);
        config.restart();
        EXPECT_TRUE(Config::get_option("value") == old_value || Config::get_option("value") == new_value);
    }
}

TEST_F(Files, AFailedWriteLeavesNoTemporaryFile) {
    Config::set_option("value", "old");
    const int status = wait_for(in_child([] {
        ::signal(SIGXFSZ, SIG_IGN);
        limit_file_size(10);
        Config::set_option("value", "new");
    }));
    EXPECT_EQ(status, 0);
    EXPECT_THAT(contents(settings_file), HasSubstr("old"));
    EXPECT_EQ(std::ranges::distance(fs::directory_iterator(settings_file.parent_path())), 1);
}

TEST_F(Files, AChangeThatCannotBeWrittenKeepsTheOneBeforeAndSaysWhy) {
    must(Config::set_option("value", "old"));
    must(LocalConfig::set_option("value", "old"));
    const std::string before = contents(settings_file);
    const int status = wait_for(in_child([] {
        ::signal(SIGXFSZ, SIG_IGN);
        limit_file_size(10);
        const auto why = [](const Result<void>& stored) { return stored ? "stored" : stored.error().message(); };
        const std::string file_too_large = "Failed to write configuration file: File too large (os error 27)";
        const bool refused = why(Config::set_option("value", "new")) == file_too_large &&
                             why(Config::set_options({{"value", "new"}})) == file_too_large &&
                             why(LocalConfig::set_option("value", "new")) == file_too_large;
        const bool as_before = Config::get_option("value") == "old" && LocalConfig::get_option("value") == "old";
        std::_Exit(refused && as_before ? 0 : 1);
    }));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(contents(settings_file), before);
}

TEST_F(Files, NoChangeMakesAFileTooLargeToReadAgain) {
    must(Config::set_option("value", "old"));
    must(LocalConfig::set_option("value", "old"));
    PeerConfig{.keyboard_mode = "old"}.store("7");
    const std::string settings = contents(settings_file), peer = contents(PeerConfig::path("7"));
    const std::string huge(LARGEST_RECORD_FILE, 'x');
    const std::string too_large =
        "Failed to write configuration file: the settings would be larger than the file may be (4 MB)";
    EXPECT_EQ(error_of(Config::set_option("value", huge)), too_large);
    EXPECT_EQ(error_of(Config::change_options({{"value", "new"}, {"more", huge}})), too_large) << "all or none";
    EXPECT_EQ(error_of(LocalConfig::set_option("value", huge)), too_large);
    PeerConfig{.keyboard_mode = huge}.store("7");
    EXPECT_EQ(Config::get_option("value") + Config::get_option("more") + LocalConfig::get_option("value"), "oldold");
    EXPECT_EQ(contents(settings_file), settings);
    EXPECT_EQ(contents(PeerConfig::path("7")), peer);

    // Up to the bound, a change is stored and reads back.
    const std::string largest(LARGEST_RECORD_FILE - 1024, 'x');
    must(Config::change_options({{"value", "new"}, {"more", largest}}));
    config.restart();
    EXPECT_EQ(Config::get_option("value"), "new");
    EXPECT_EQ(Config::get_option("more"), largest);
    EXPECT_FALSE(Config2::damage());
}

TEST_F(Files, AStartRemovesTheCopiesThatKilledWritesLeftAndNothingElse) {
    must(Config::set_option("value", "1"));
    must(LocalConfig::set_option("value", "1"));
    Status::set("value", "1");
    ASSERT_TRUE(Config::set_permanent_password("secret"));
    const fs::path folder = settings_file.parent_path();
    // The cleanup knows each file that a store writes, and so the copies of each.
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.is_regular_file()) EXPECT_TRUE(store().folder.writes(entry.path().filename().native())) << entry;
    }
    const pid_t gone = in_child([] {});
    wait_for(gone);
    const std::string own = settings_file.filename().native();
    const auto copy_of = [](const std::string& name, pid_t writer, std::string_view random) {
        return fmt::format("{}.writing-{}-{}", name, writer, random);
    };
    const std::string earlier = settings_file.stem().native() + ".MzqdH2";  // as earlier versions named them
    const std::vector<std::string> abandoned{copy_of(own, gone, "aB3dE9"), copy_of(own, ::getpid(), "Zz9zz9"),
                                             // the id says nothing of a writer in another PID namespace
                                             copy_of(own, 1, "aB3dE9"), "peers/" + copy_of("7.toml", gone, "abcdef")};
    const std::vector<std::string> kept{
        copy_of(own, ::getpid(), "Held00"),               // its writer holds it, and may still rename it
        copy_of(own, gone, "abcde"),                      // not a name that the store gives
        copy_of(own, gone, "abcdef") + ".bak",            // the user's
        fmt::format("{}.writing--abcdef", own),           // no writer
        copy_of("notes", gone, "abcdef"),                 // not a file that the store writes
        copy_of("notes.toml", gone, "abcdef"),            // nor this
        fmt::format("{}.writing-0{}-abcdef", own, gone),  // not a number that a process id is written as
        own + ".damaged-20261229T170754",                 // a kept copy of a damaged file
        earlier,                                          // or the user's own, such as Pavrinel2.backup
        "notes.MzqdH2",                                   // beside no record of the store's
        copy_of(own, gone, "linked"),                     // a link, to the file below
    };
    for (const auto& name : abandoned) put(folder / name, "secret");
    for (const auto& name : std::span(kept).first(kept.size() - 1)) put(folder / name, "mine");
    fs::create_symlink(folder / kept[0], folder / kept.back());
    const rt::Fd held(::open((folder / kept[0]).c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);

    remove_abandoned_copies(store().folder);
    for (const auto& name : abandoned) EXPECT_FALSE(fs::exists(fs::symlink_status(folder / name))) << name;
    for (const auto& name : kept) EXPECT_TRUE(fs::exists(fs::symlink_status(folder / name))) << name;
    EXPECT_THAT(contents(settings_file), HasSubstr("value = \"1\""));
}

TEST_F(Files, ACleanupTakesNoCopyThatIsBeingWritten) {
    // Between a copy's making and its lock too, which only a cleanup that runs all the while finds.
    const fs::path file = Config::file_("_status");
    must(create_private_folders(file.parent_path()));
    std::atomic<bool> writing = true;
    std::thread cleanup([&, folder = store().folder] {
        while (writing) remove_abandoned_copies(folder);
    });
    int failed = 0;
    for (int write = 0; write < 2000; ++write) failed += !replace_file(file, fmt::format("n = {}", write), Flush::No);
    writing = false;
    cleanup.join();
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(contents(file), "n = 1999");
}

TEST_F(Files, TheFileIsTheAuthorityForGrants) {
    put(settings_file, "trusted_devices = 'legacy'\n[options]\na = '1'");
    const Config2 stale = Config2::get();
    EXPECT_EQ(must(Config2::get_trusted_device_stores()).legacy, "legacy");
    must(Config2::set_trusted_devices_v2("grants"));
    EXPECT_TRUE(must(Config2::set(stale)));
    EXPECT_EQ(must(Config2::get_for_sync()),
              (Config2{.trusted_devices_v2 = GrantsField{"grants"}, .options = {{"a", "1"}}}));

    put(settings_file, "trusted_devices_v2 = 7");
    EXPECT_EQ(error_of(Config2::get_trusted_device_stores()), "Invalid trusted-device grants field");
    EXPECT_TRUE(must(Config2::has_trusted_devices_v2()));
    Config::set_option("a", "2");
    EXPECT_FALSE(must(Config2::has_trusted_devices_v2()));

    put(settings_file, "socks = 'text'");
    EXPECT_EQ(error_of(Config2::set_trusted_devices_v2("grants")), "Invalid configuration file");
    EXPECT_EQ(contents(settings_file), "socks = 'text'");
}

TEST_F(Files, SpentCodesStayWithTheSecretInUseUpToTheirNumber) {
    // As a file held them when only the latest step of each secret was kept.
    put(settings_file, "[spent_2fa_steps]\nin_use = 7\nput_aside = 5\nput_aside_lately = [3, 9]\nbroken = 'x'");
    const auto steps_of = [](std::string_view secret) { return must(Config2::get_spent_2fa_steps(secret)).steps; };
    EXPECT_THAT(steps_of("in_use"), ElementsAre(7));

    for (std::int64_t step = 100; step > 80; --step) must(Config2::note_spent_2fa_step("in_use", step, 8));
    must(Config2::note_spent_2fa_step("in_use", 81, 8));
    config.restart();
    const auto kept = steps_of("in_use");
    EXPECT_EQ(kept.size(), SpentSteps::KEPT);
    EXPECT_EQ(kept.front(), 81 + SpentSteps::KEPT - 1);
    EXPECT_EQ(kept.back(), 81);
    EXPECT_THAT(steps_of("put_aside"), ElementsAre());
    EXPECT_THAT(steps_of("put_aside_lately"), ElementsAre(3, 9));
}

TEST(RecordPair, HasOneJsonFormButReadsLeniently) {
    const auto read = [](const char* text) { return record_pair_from_json(Document::parse(text)); };
    const RecordPair pair{{.salt = "s", .key_pair = {"\x01\xff", "\x02"}, .keys_confirmed = {{"rs", true}}},
                          {.serial = -4, .options = {{"a", "b"}}}};
    const char* text =
        R"([{"enc_id":"","password":"","salt":"s","key_pair":[[1,255],[2]],"key_confirmed":false,)"
        R"("keys_confirmed":{"rs":true}},{"rendezvous_server":"","nat_type":0,"serial":-4,"unlock_pin":"",)"
        R"("socks":null,"options":{"a":"b"}}])";
    EXPECT_EQ(record_pair_to_json(pair).dump(), text);
    EXPECT_EQ(must(read(text)), pair);

    EXPECT_EQ(must(read(R"([["7", 1], {"serial": 4294967296, "nat_type": 2}])")),
              RecordPair({.id = "7"}, {.nat_type = 2}));
    EXPECT_THAT(error_of(read("[{}, 1]")), HasSubstr("struct Config2"));
    EXPECT_THAT(error_of(read(R"([{}, {"socks": ["", "", "", ""]}])")), HasSubstr("struct Socks5Server"));
    EXPECT_FALSE(read("[{}]") || read("[{}, {}, {}]"));
}

}  // namespace
}  // namespace vadro_common::config

#include <gtest/gtest.h>

#include "client/io_loop/shown_display.h"
#include "client/messages.h"

namespace kelvoran::client {
namespace {

struct Shown {
    std::string name;
    int x = 0;
    int width = 400;
};

vadro::PeerInfo listing(std::vector<Shown> displays, int current = 0) {
    vadro::PeerInfo peer;
    for (const Shown& shown : displays) {
        vadro::DisplayInfo& info = *peer.add_displays();
        info.set_name(shown.name);
        info.set_x(shown.x);
        info.set_width(shown.width);
        info.set_height(600);
    }
    peer.set_current_display(current);
    return peer;
}

vadro::Misc switch_to(int display) {
    return misc_message([display](vadro::Misc& misc) { misc.mutable_switch_display()->set_display(display); }).misc();
}

vadro::Misc capture(std::vector<int> displays) {
    return misc_message([&](vadro::Misc& misc) {
               misc.mutable_capture_displays()->mutable_set()->Add(displays.begin(), displays.end());
           })
        .misc();
}

const Shown A{"1", 0}, B{"2", 400}, C{"3", 800}, SCREEN{"4", 0, 1200};

struct Change {
    const char* what;
    std::vector<Shown> before;
    int chosen;
    std::vector<std::vector<Shown>> lists;  ///< One after the other.
    std::vector<std::optional<int>> switches;
};

TEST(ShownDisplay, FollowsTheChosenDisplayThroughTheHostsChanges) {
    const Shown unnamed_b{"", 400}, unnamed_a{"", 0};
    const Change changes[] = {
        {"both back to one screen", {A, B}, 1, {{SCREEN}}, {0}},
        {"the first of two goes", {A, B}, 1, {{B, SCREEN}}, {0}},
        {"the first of three goes", {A, B, C}, 2, {{B, C, SCREEN}}, {1}},
        {"the second goes, the first shown", {A, B}, 0, {{A}}, {std::nullopt}},
        {"away and back", {A, B}, 1, {{A}, {A}, {A, B}}, {0, std::nullopt, 1}},
        {"swapped", {A, B}, 1, {{B, A}}, {0}},
        {"moved and resized", {A, B}, 1, {{A, {"2", 600, 200}}}, {std::nullopt}},
        {"unnamed, by place and size", {unnamed_a, unnamed_b}, 1, {{unnamed_b}}, {0}},
        {"unnamed and moved", {unnamed_a, unnamed_b}, 1, {{unnamed_a, {"", 600}}}, {0}},
        {"no displays at all", {A, B}, 1, {{}}, {std::nullopt}},
    };
    for (const Change& change : changes) {
        ShownDisplay shown;
        shown.on_login(listing(change.before));
        shown.on_chosen(switch_to(change.chosen));
        for (std::size_t step = 0; step < change.lists.size(); ++step) {
            EXPECT_EQ(shown.on_list(listing(change.lists[step])), change.switches[step]) << change.what << " " << step;
        }
    }
}

TEST(ShownDisplay, AdmitsOnlyWhatNamesADisplayOfTheLatestList) {
    ShownDisplay shown;
    EXPECT_TRUE(shown.admits(switch_to(5))) << "before the login, the host judges";
    shown.on_login(listing({A, B}, 7));
    EXPECT_EQ(shown.on_list(listing({A, B})), std::nullopt) << "a current display that the list lacks is the first";

    EXPECT_TRUE(shown.admits(switch_to(1)));
    for (const int display : {2, 5, -1}) EXPECT_FALSE(shown.admits(switch_to(display))) << display;
    EXPECT_TRUE(shown.admits(capture({0, 5})));
    EXPECT_FALSE(shown.admits(capture({5})));

    EXPECT_EQ(shown.on_list(listing({A})), std::nullopt);
    EXPECT_FALSE(shown.admits(switch_to(1)));
    EXPECT_FALSE(shown.admits(capture({1})));

    // A refused choice is no choice: the display shown stays the one followed.
    shown.on_chosen(switch_to(1));
    EXPECT_EQ(shown.on_list(listing({B, A})), 1);
}

}  // namespace
}  // namespace kelvoran::client

#include <gmock/gmock.h>

#include "rt/prelude.h"
#include "rt/text.h"

namespace {

TEST(Text, NumbersParseWholeOrNotAtAll) {
    EXPECT_EQ(rt::parse<int>("+12"), 12);
    EXPECT_EQ(rt::parse<double>("-0.5"), -0.5);
    for (const auto* text : {"", " 1", "1 ", "+-1", "-1", "256", "1x"}) EXPECT_FALSE(rt::parse<uint8_t>(text)) << text;
}

TEST(Text, IllFormedUtf8IsFoundAndReplaced) {
    EXPECT_EQ(rt::decode_utf8("é远😀"), U"é远😀");
    for (const auto* bytes : {"\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE8\xBF"})
        EXPECT_FALSE(rt::is_utf8(bytes));
    EXPECT_EQ(rt::to_utf8_lossy("a\xE8\xBFz"), "a\uFFFDz");
}

TEST(Text, CutsEndBetweenCharacters) {
    const std::pair<std::size_t, std::string_view> cases[] = {{0, ""},  {1, "a"},   {2, "a"},
                                                              {3, "a"}, {4, "a远"}, {9, "a远😀"}};
    for (const auto& [most, cut] : cases) EXPECT_EQ(rt::cut_utf8("a远😀", most), cut) << most;
}

TEST(SocketAddr, ReadsWhatItWritesAndNothingLoose) {
    for (const auto* text : {"10.0.0.1:80", "[fd00::1]:65535"}) EXPECT_EQ(SocketAddr::parse(text)->to_string(), text);
    for (const auto* text : {"10.0.0.1", "::1:80", "[10.0.0.1]:80", "host:80", "10.0.0.1:65536", "[]:1"}) {
        EXPECT_FALSE(SocketAddr::parse(text)) << text;
    }
}

TEST(Error, SystemErrorsHaveOneForm) {
    const Error from_asio(make_error_code(asio::error::connection_reset));
    EXPECT_EQ(from_asio.message(), "Connection reset by peer (os error 104)");
    EXPECT_EQ(from_asio.message(), rt::os_error(ECONNRESET).message());
    EXPECT_TRUE(from_asio.context("Sending").is(std::errc::connection_reset));
}

TEST(Log, TheLongestMatchingModuleDecides) {
    using rt::log::Level;
    const rt::log::Filter filter("libkelvoran::server::video=off, warn,libkelvoran::server=debug,x=loud");
    const auto level_for = [&](std::string_view file) { return filter.level_for(rt::log::module_of(file)); };
    EXPECT_EQ(level_for("/usr/src/pavrinel/libs/prask/codec.cpp"), Level::Warn);
    EXPECT_EQ(level_for("../src/server/handshake.cpp"), Level::Debug);
    EXPECT_EQ(level_for("../src/server/video/qos.cpp"), Level::Off);
}

TEST(Log, AValueThatDoesNotParseGivesTheDefaultLevelAndSaysSo) {
    using rt::log::Level;
    const std::pair<const char*, Level> values[] = {
        {"warning", Level::Info},
        {"info,libkelvoran=loud", Level::Info},
        {"=debug", Level::Info},
        {"error,server", Level::Info},
        {" Warn ", Level::Warn},
        {"libkelvoran::server", Level::Trace},
        {"off,libkelvoran::server=debug", Level::Debug},
    };
    for (const auto& [value, level] : values) {
        std::string complaint;
        EXPECT_EQ(rt::log::filter_from(value, complaint).level_for("libkelvoran::server::handshake"), level) << value;
        EXPECT_EQ(complaint.contains("PAVRINEL_LOG"), level == Level::Info) << value << ": " << complaint;
    }
}

}  // namespace

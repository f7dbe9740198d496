#include <gtest/gtest.h>

#include "management/api_server.h"
#include "management/audit_upload.h"
#include "management/sync.h"
#include "support/temp_config.h"

namespace kelvoran::management {
namespace {

namespace keys = vadro_common::config::keys;
using vadro_common::config::Config;

TEST(ApiServer, FollowsTheOptions) {
    support::TempConfig config;
    const struct {
        const char *api, *rendezvous, *base;
    } cases[] = {
        {"", "rs.example.com", "http://rs.example.com:21114"},
        {"", "10.0.0.1:5000", "http://10.0.0.1:4998"},
        {"", "fd00::1", "http://[fd00::1]:21114"},
        {"http://api.example.com:21114//", "rs.example.com", "http://api.example.com:21114"},
        {"https://api.example.com:21114/", "", "https://api.example.com"},
        {"https://api.example.com:8443", "", "https://api.example.com:8443"},
    };
    for (const auto& [api, rendezvous, base] : cases) EXPECT_EQ(get_api_server(api, rendezvous), base);

    config.presets.builtin[keys::ALLOW_HTTPS_21114] = "Y";
    config.restart();
    EXPECT_EQ(get_api_server("https://api.example.com:21114", ""), "https://api.example.com:21114");
}

TEST(ApiServer, ThePublicServiceIsToldNothing) {
    support::TempConfig config;
    EXPECT_NE(get_api_server(), "");
    EXPECT_EQ(get_audit_server("conn"), "");

    Config::set_option(keys::API_SERVER, "https://api.example.com");
    const std::string url = get_audit_server("conn");
    EXPECT_EQ(url, "https://api.example.com/api/audit/conn");
    EXPECT_FALSE(is_tcp_proxy_api_target(url));

    Config::set_option(keys::CUSTOM_RENDEZVOUS_SERVER, "rs.example.com");
    EXPECT_TRUE(is_tcp_proxy_api_target(url));
    EXPECT_FALSE(is_tcp_proxy_api_target("https://api.example.com.evil.test/api/audit/conn"));
}

TEST(ApiServer, NoSecretOfAUrlIsLogged) {
    EXPECT_EQ(loggable_url("https://me:secret@a.test:8443/secret/api/heartbeat?token=/api/secret"),
              "https://a.test:8443/api/heartbeat");
    EXPECT_EQ(loggable_url("me:secret@a.test/api/heartbeat"), "an invalid URL");
}

TEST(AuditAnswer, OnlyABlankSuccessCounts) {
    EXPECT_FALSE(judge_audit_answer(HttpResponse{204, ""}));
    EXPECT_FALSE(judge_audit_answer(HttpResponse{200, " \r\n"}));

    std::string long_text;
    for (int count = 0; count < 300; ++count) long_text += "é";
    const struct {
        Result<HttpResponse> answer;
        std::string text;
        bool retryable;
        bool unanswered = false;
    } cases[] = {
        {fail("no route"), "no route", true, true},
        {HttpResponse{200, R"({"error":"denied"})"}, "server error: denied", true},
        {HttpResponse{200, R"({"error":5})"}, R"(unexpected response body: {"error":5})", true},
        {HttpResponse{200, "<html>"}, "unexpected response body: <html>", true},
        {HttpResponse{302, ""}, "status 302: ", false},
        {HttpResponse{404, long_text}, "status 404: " + long_text.substr(0, 256), false},
        {HttpResponse{408, ""}, "status 408: ", true},
        {HttpResponse{429, ""}, "status 429: ", true},
        {HttpResponse{499, ""}, "status 499: ", false},
        {HttpResponse{500, ""}, "status 500: ", true},
    };
    for (const auto& [answer, text, retryable, unanswered] : cases) {
        const auto failure = judge_audit_answer(answer);
        ASSERT_TRUE(failure) << text;
        EXPECT_EQ(failure->text, text);
        EXPECT_EQ(failure->retryable, retryable) << text;
        // A server that isn't there is logged as a warning, one that refuses the record as an error.
        EXPECT_EQ(failure->unanswered, unanswered) << text;
    }
}

TEST(HeartbeatSchedule, IsPromptWithNewsAndPatientWithADeadServer) {
    HeartbeatSchedule schedule;
    const Instant now = Clock::now();
    EXPECT_TRUE(schedule.is_due({}, now));

    schedule.on_outcome({}, true, now);
    EXPECT_FALSE(schedule.is_due({}, now + 14s));
    EXPECT_TRUE(schedule.is_due({}, now + 15s));
    EXPECT_TRUE(schedule.is_due({7}, now));

    for (int failure = 0; failure < 100; ++failure) schedule.on_outcome({}, false, now);
    EXPECT_FALSE(schedule.is_due({}, now + 239s));
    EXPECT_TRUE(schedule.is_due({}, now + 240s));
    EXPECT_FALSE(schedule.is_due({7}, now + 47s));

    schedule.on_outcome({7}, true, now);
    EXPECT_FALSE(schedule.is_due({7}, now + 2s));
    EXPECT_TRUE(schedule.is_due({7}, now + 3s));
}

}  // namespace
}  // namespace kelvoran::management

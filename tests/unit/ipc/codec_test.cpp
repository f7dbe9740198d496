#include "ipc/codec.h"

#include "common/fingerprint.h"
#include "common/json.h"

namespace kelvoran::ipc {
namespace {

std::string rewritten(std::string_view text) {
    const auto data = decode(text);
    return data ? encode(*data) : "(refused)";
}

std::string tagged(std::string_view name, std::string_view content) {
    return fmt::format(R"({{"t":"{}","c":{}}})", name, content);
}

std::string grant_id(std::size_t length) {
    std::string numbers = "[255";
    for (std::size_t i = 1; i < length; ++i) numbers += fmt::format(",{}", i);
    return numbers + "]";
}

TEST(IpcCodec, WritesWhatItReadsForEveryShapeOfContent) {
    const std::string texts[] = {
        R"({"t":"Authorize"})",
        tagged("ClickTime", "-9223372036854775808"),
        tagged("NatType", "null"),
        tagged("ChatMessage", R"({"text":"\"]}\\\n\u0000é😀"})"),
        tagged("OnlineStatus", "[-1,true]"),
        tagged("Config", R"(["id",null])"),
        tagged("Options", R"({"a":"[","b":""})"),
        tagged("ConfirmedKey", "[[0,255],[]]"),
        tagged("RawMessage", "[0,128,255]"),
        tagged("SocksWs", R"([{"proxy":"p","username":"u","password":"w"},"Y"])"),
        tagged("SocksWs", R"([null,""])"),
        tagged("PrivacyModeState", R"([3,{"t":"OffByPeer"},"key"])"),
        tagged("AllFilesResult", R"({"id":1,"conn_id":2,"path":"/","result":{"Ok":[1,200]}})"),
        tagged("AllFilesResult", R"({"id":1,"conn_id":2,"path":"/","result":{"Err":"Not exists"}})"),
        tagged("TrustedDeviceManagement", R"("Clear")"),
        tagged("TrustedDeviceManagement", R"({"Renew":[)" + grant_id(32) + "]}"),
        tagged("TrustedDeviceResponse", R"({"Ok":"Done"})"),
        tagged("TrustedDeviceResponse", R"({"Ok":{"Devices":"[]"}})"),
        tagged("Whiteboard", R"(["k",{"t":"Cursor","c":{"x":0.1,"y":-2.0,"argb":4294967295,"btns":1,"text":""}}])"),
        tagged("Whiteboard", R"(["k",{"t":"Cursor","c":{"x":1e+20,"y":1e-07,"argb":0,"btns":0,"text":""}}])"),
        tagged("Whiteboard", R"(["k",{"t":"Exit"}])"),
        tagged("FS", tagged("CancelWrite", R"({"id":4})")),
        tagged("FS", tagged("SendConfirm", "[]")),
        tagged("FS",
               tagged("NewWrite", R"({"path":"/p","id":1,"file_num":0,"files":[["a",1],["b",2]],)"
                                  R"("overwrite_detection":true,"total_size":18446744073709551615,"conn_id":7})")),
        tagged("Keyboard", tagged("KeyDown", R"("RightAlt")")),
        tagged("Keyboard", tagged("KeyUp", R"({"Layout":"ß"})")),
        tagged("Keyboard", tagged("GetKeyState", R"({"Raw":65535})")),
        tagged("KeyboardResponse", tagged("GetKeyState", "true")),
        tagged("Mouse", tagged("MoveTo", "[100,-200]")),
        tagged("Mouse", tagged("Click", R"("ScrollLeft")")),
        tagged("Control", tagged("Resolution", R"({"minx":0,"maxx":1,"miny":2,"maxy":3})")),
        tagged("DataPortableService", tagged("Mouse", R"([[9],1,"me",2,true,false])")),
    };
    for (const auto& text : texts) EXPECT_EQ(rewritten(text), text);
}

template <class... Members>
void expect_each_to_survive(TypeList<Members...>, auto wrap) {
    const auto check = [&]<class Member>(std::type_identity<Member>) {
        if constexpr (std::default_initializable<Member>) {
            const std::string text = encode(wrap(Member{}));
            EXPECT_EQ(rewritten(text), text);
        }
    };
    (check(std::type_identity<Members>()), ...);
}

TEST(IpcCodec, EveryMemberSurvives) {
    expect_each_to_survive(Data::Members{}, [](Data data) { return data; });
    expect_each_to_survive(FS::Members{}, [](FS request) { return Data(request); });
}

TEST(IpcCodec, ForgivesOrderSpaceAndUnknownKeys) {
    const std::pair<std::string, std::string> cases[] = {
        {R"({"t":"Authorize","c":null})", R"({"t":"Authorize"})"},
        {R"({"t":"NatType"})", tagged("NatType", "null")},
        {"\n{ \"c\" : { \"x\" : [ {}, \"}\" ] , \"text\" : \"a\" } , \"x\":1, \"x\":2 , \"\\u0074\" : \"ChatMessage\" "
         "}\t",
         tagged("ChatMessage", R"({"text":"a"})")},
        {tagged("Options", R"({"k":"1","k":"2"})"), tagged("Options", R"({"k":"2"})")},
        {tagged("FileBlockFromCM", R"({"conn_id":3,"data":[1],"compressed":true,"file_num":2,"id":1})"),
         tagged("FileBlockFromCM", R"({"id":1,"file_num":2,"compressed":true,"conn_id":3})")},
    };
    for (const auto& [text, canonical] : cases) EXPECT_EQ(rewritten(text), canonical) << text;
}

TEST(IpcCodec, RefusesEverythingElse) {
    const std::string valid = R"({"t":"Test"})";
    const std::string texts[] = {
        "",
        "{}",
        "7",
        valid + "x",
        valid + std::string(1, '\0') + "x",
        "\xEF\xBB\xBF" + valid,
        R"({"t":"test"})",
        R"({"t":"Test","t":"Test"})",
        R"({"t":"NatType","c":1,"c":1})",
        R"({"t":"ClickTime"})",
        tagged("Test", "0"),
        tagged("Theme", "\"\xFF\""),
        tagged("Theme", R"("\ud800")"),
        tagged("NatType", "2147483648"),
        tagged("NatType", "1.0"),
        tagged("NatType", "1e1"),
        tagged("UserSid", "-1"),
        tagged("RawMessage", "[256]"),
        tagged("RawMessage", R"("ab")"),
        tagged("Config", R"(["id"])"),
        tagged("Config", R"(["id",null,null])"),
        tagged("Options", R"({"k":1})"),
        tagged("SwitchPermission", R"({"name":"a"})"),
        tagged("SwitchPermission", R"({"name":"a","enabled":true,"name":"a"})"),
        tagged("SwitchPermission", R"(["a",true])"),
        tagged("SyncConfig", R"([{"salt":"a","salt":"b"},{}])"),
        tagged("SyncConfig", "[{}]"),
        tagged("SyncConfig", std::string(100'000, '[') + std::string(100'000, ']')),
        tagged("TrustedDeviceManagement", R"({"Remove":[)" + grant_id(31) + "]}"),
        tagged("TrustedDeviceResponse", R"({"Ok":"Done","Err":""})"),
        tagged("FS", R"({"t":"CancelWrite"})"),
        tagged("Keyboard", tagged("KeyDown", R"({"Layout":"ab"})")),
        tagged("Keyboard", tagged("KeyDown", R"("Layout")")),
    };
    for (const auto& text : texts) EXPECT_EQ(rewritten(text), "(refused)") << text.substr(0, 100);
}

TEST(IpcCodec, TextThatIsNotUtf8StillMakesAMessage) {
    EXPECT_EQ(encode(Data::Theme{"a\xFF"}), tagged("Theme", "\"a\uFFFD\""));
}

TEST(Json, BracketsInsideTextsAreNotNesting) {
    const std::string text = R"(["\")" + std::string(200, '[') + "\"]";
    EXPECT_EQ(dump_json(parse_json(text).value()), text);
    EXPECT_FALSE(parse_json(std::string(200, '[') + std::string(200, ']')));
}

TEST(Fingerprint, GroupsFourDigits) {
    EXPECT_EQ(pk_to_fingerprint(ByteView("\x01\xAB\x00\xFF\x10", 5)), "01ab 00ff 10");
    EXPECT_EQ(pk_to_fingerprint(""), "");
}

}  // namespace
}  // namespace kelvoran::ipc

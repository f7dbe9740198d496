#include <nlohmann/json.hpp>

#include "fixture.h"
#include "vadro_common/config/format/document.h"

namespace vadro_common::config {
namespace {

std::string repeated(std::string_view part, int times, std::string_view between = "") {
    std::string text;
    for (int i = 0; i < times; ++i) text += fmt::format("{}{}", i == 0 ? "" : between, part);
    return text;
}

/// Where a text is damaged, or {0, 0} when it reads.
TextPosition damage_in(std::string_view text) {
    const auto read = parse_toml_reporting(text);
    return read ? TextPosition{} : read.error().where;
}

TEST(Reader, TakesNestingDeeperThanAnyRecordForDamage) {
    const struct {
        std::string text;
        TextPosition damage;
    } cases[] = {
        // The parser would recurse once a part, and run out of stack.
        {deep_header() + "\nb = 1\n", {1, 34}},
        {repeated("a", 31'000, ".") + " = 1", {1, 64}},
        {"a = " + std::string(40'000, '[') + std::string(40'000, ']'), {1, 36}},
        {"a = " + repeated("{b = ", 33) + "1" + std::string(33, '}'), {1, 160}},
        // Under a table, its levels count too: each part of a header for two, as it may name an array of tables.
        {"[" + repeated("a", 15, ".") + "]\nb.c.c.c = 1", {2, 4}},
        {"[" + repeated("a", 15, ".") + "]\nb.c = 1", {}},
        {"[" + repeated("a", 16, ".") + "]", {}},
        {repeated("a", 32, ".") + " = 1", {}},
        {"a = " + std::string(31, '[') + std::string(31, ']'), {}},
        {"'" + repeated("a", 40, ".") + "' = '" + repeated("a", 40, ".") + "'", {}},
    };
    for (const auto& [text, damage] : cases) {
        EXPECT_EQ(damage_in(text), damage) << text.substr(0, 80);
    }
}

TEST(Reader, TakesACharacterThatIsNotAsciiOutsideStringsAndCommentsForDamage) {
    const struct {
        const char* text;
        TextPosition damage;
    } cases[] = {
        // The parser's test for blanks is undefined for these.
        {"\xc8\x8f", {1, 1}},
        {"café = 1", {1, 4}},
        {"a = 1 é", {1, 7}},
        {"[tablé]", {1, 6}},
        {"a = [1,\n é]", {2, 2}},
        {"a = \"\"\"\\\n  é\"\"\"", {2, 3}},
        {"a = \"\"\"\\é\"\"\"", {1, 9}},
        // The parser reads a number to its end, a quote included, and a key of three quotes as a string of lines.
        {"a = [1.5\"é\"]", {1, 10}},
        {"\"\"\"\\ é\"\"\" = 1", {1, 6}},
        // The parser's own error comes first when it is the earlier.
        {"a = = 1\nb = é", {1, 5}},
        {"a = 'x'\nb = é", {2, 5}},
        {"\xef\xbb\xbf"
         "a = \"é\\\"é\" # é\n'ключ' = '''é''' # é\n\"😀\" = \"\"\"é\n\"\"é\"\"\"\n[\"é\".'é']\nb = [\"é\", # é\n]",
         {}},
    };
    for (const auto& [text, damage] : cases) {
        EXPECT_EQ(damage_in(text), damage) << text;
    }
}

TEST(Reader, SaysWhatIsWrongWhereItIs) {
    const auto twice = [](const std::string& key) { return fmt::format("'{0}' = 1\n'{0}' = 2", key); };
    const struct {
        std::string text;
        TextPosition where;
        std::string description;
    } cases[] = {
        // The parser points at the value of a key given twice, and names neither the key nor the repetition.
        {"[options]\nwhitelist = 'a'\nenable-terminal = 'N'\n  whitelist = 'b'\n",
         {4, 3},
         "the key 'whitelist' is given twice"},
        {"a = {b = 1, \"b\" = 2}", {1, 13}, "the key '\"b\"' is given twice"},
        {"a = 1\na.b = 2", {2, 1}, "the key 'a' is given twice"},
        {"[x]\ny.z = 1\ny = 2", {3, 1}, "the key 'y' is given twice"},
        {"[x]\ny = 1\n[x.y]", {3, 1}, "the table 'x.y' is given twice"},
        {"[options]\na = 'x'\n\n[options]\n", {4, 1}, "the table 'options' is given twice"},
        // A name is cut to fit a line of the window's notice.
        {twice(std::string(100, 'k')), {2, 1}, "the key ''" + std::string(31, 'k') + "…' is given twice"},
        {twice(repeated("ключ", 10)), {2, 1}, "the key ''" + repeated("ключ", 7) + "клю…' is given twice"},
        {"[a]\n[\"a\".b]\n[ 'a' ]", {3, 1}, "the table ''a'' is given twice"},
        // Valid TOML, but each part of a header counts for two levels.
        {"[" + repeated("a", 17, ".") + "]\n", {1, 33}, "nested deeper than 32 levels"},
        // The text was once given to the parser cut before the character, which faulted the cut string instead.
        {"a = 1\nb = 2\nc = 3\nd = 4\ne = 5\nmotd = \"\"\"\\\né\"\"\"\n",
         {7, 1},
         "a character that is not ASCII after a backslash"},
        {"a = 'x'\nb = é", {2, 5}, "a character that is not ASCII outside a string or comment"},
        // The parser finds only the end of the line or of the text.
        {"a = 'x'\nb = \"never closed\nc = 1\n", {2, 5}, "a string that is not closed"},
        {"a = 'x'\nmotd = '''never\nclosed\n", {2, 8}, "a string that is not closed"},
        {"[options]\nverification-method = 'use-perm", {2, 23}, "a string that is not closed"},
        {"a = [\"x\",\n  'y]\n", {2, 3}, "a string that is not closed"},
        // The parser's own error comes first when it is the earlier.
        {"a = = 1\nb = 'never closed", {1, 5}, ""},
        // Even within the statement where a string seems not to close: there the parser was reading otherwise already.
        {"[options]\nlist = [\n  \"one\",\nname=\"My PC [office]\"\nother = \"x\"\n",
         {4, 3},
         "expected 'nan', saw 'nam'"},
        // Each inline table and each dot of a key builds a table: with the array, 100,000 before the last element.
        {"x = [" + repeated("{a.a.a = 1}", 33'333, ", ") + ", {b = 1}]",
         {1, 6 + 13 * 33'333},
         "more than 100000 tables and arrays"},
    };
    for (const auto& [text, where, description] : cases) {
        const auto read = parse_toml_reporting(text);
        ASSERT_FALSE(read) << text.substr(0, 80);
        EXPECT_EQ(read.error().where, where) << text.substr(0, 80);
        if (!description.empty()) EXPECT_EQ(read.error().description, description) << text.substr(0, 80);
    }
}

TEST(Reader, JsonInsideTheFilesIsReadAsIsAndBoundedLikewise) {
    const struct {
        std::string text;
        bool reads;
    } cases[] = {
        {R"({"b":1,"a":[{"c":null}],"":"x"})", true},
        {R"({"a":1,"b":{"a":2},"a":3})", false},
        {std::string(32, '[') + std::string(32, ']'), true},
        {std::string(33, '[') + std::string(33, ']'), false},
        {repeated(R"({"a":)", 40'000) + "1" + std::string(40'000, '}'), false},
        {std::string("{}\0{}", 5), false},
        {"{} x", false},
    };
    for (const auto& [text, reads] : cases) {
        const std::optional<Document> read = parse_json(text);
        EXPECT_EQ(read.has_value(), reads) << text.substr(0, 80);
        if (read) EXPECT_EQ(write_json(*read), text);
    }
}

TEST(Reader, WritesNothingDeeperThanItReads) {
    const auto nested = [](int levels) {
        Document value = 1;
        for (int level = 0; level < levels; ++level) value = Document{{"a", std::move(value)}};
        return value;
    };
    EXPECT_EQ(parse_toml(write_toml(nested(8)).value()), nested(8));
    EXPECT_FALSE(write_toml(nested(DEEPEST_NESTING + 1)));
}

}  // namespace
}  // namespace vadro_common::config

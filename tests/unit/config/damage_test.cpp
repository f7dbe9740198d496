#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <set>

#include "fixture.h"
#include "rt/text.h"
#include "vadro_common/config/format/document.h"
#include "vadro_common/config/format/lost_entries.h"
#include "vadro_common/config/format/toml_scan.h"
#include "vadro_common/config/local_config.h"

namespace vadro_common::config {
namespace {

using Damage = ConfigTest;

TEST(Salvage, KeepsEveryWholeEntryUnderItsTable) {
    const struct {
        std::string text;
        const char* kept;
    } cases[] = {
        // Cut mid-line: the cut entry goes, and so does the table that it would have ended.
        {"a = 'x'\n[options]\nenable-terminal = 'N'\nverification-method = 'use-perm",
         R"({"a":"x","options":{"enable-terminal":"N"}})"},
        // A bad byte costs its line alone, in a comment or in a value.
        {"a = 'x'\n# co\xffmment\nb = 'y'", R"({"a":"x","b":"y"})"},
        {"[options]\nk = 'v\xff'\nl = 'w'", R"({"options":{"l":"w"}})"},
        // What a damaged header names belongs to no known table.
        {"[options]\na = '1'\n[opti\nb = '2'\n[x]\nc = '3'", R"({"options":{"a":"1"},"x":{"c":"3"}})"},
        {"a = 1\na = 2\nb = 3\nc = = 4", R"({"a":1,"b":3})"},
        // An entry over several lines is whole or gone; what an unclosed one swallows still reads on its own.
        {"key_pair = [\n  [1, 2],\n  [3],\n]\nbroken =\nc = 1", R"({"c":1,"key_pair":[[1,2],[3]]})"},
        {"a = [1, 2\nb = 3", R"({"b":3})"},
        {"b = 1\nkey_pair = [[1, 2],\n [3", R"({"b":1})"},
        {"[socks]\nproxy = 'p'\n[[x]]\ny = 1\n[options]\nz = 'w'",
         R"({"options":{"z":"w"},"socks":{"proxy":"p"},"x":[{"y":1}]})"},
        {"\xff\xfe\x00", "{}"},
        // Nesting deeper than any record, and characters that are not ASCII outside strings, are damage like any other.
        {"oops =\n[options]\na = '1'\n" + deep_header() + "\nb = '2'\n[options]\nc = '3'",
         R"({"options":{"a":"1","c":"3"}})"},
        {"oops =\nb = 1 é\nc = 2\n[x]\ny = 'é'", R"({"c":2,"x":{"y":"é"}})"},
        {"\xef\xbb\xbf[options]\na = '1'\noops =", R"({"options":{"a":"1"}})"},
        // Each header of an array of tables adds one, which takes the entries under it.
        {"[[x]]\ny = 1\nz = 2\n[[x]]\ny = 3\n[x.w]\nv = 4\noops =", R"({"x":[{"y":1,"z":2},{"w":{"v":4},"y":3}]})"},
    };
    for (const auto& [text, kept] : cases) {
        EXPECT_EQ(nlohmann::json(salvage_toml(text)), nlohmann::json::parse(kept)) << text;
    }
}

std::string with_crlf(std::string_view text) {
    return rt::replace_all(text, "\n", "\r\n");
}

TEST(Salvage, KeepsWhatAReaderWhoSkipsOnlyTheBrokenEntriesKeepsWhateverTheLineEnds) {
    std::string deep = "[t";
    for (int part = 1; part < 15; ++part) deep += ".t";
    deep += "]";
    std::string long_motd = "motd = '''\n";
    for (int line = 0; line < 70; ++line)
        long_motd += line == 35 ? "custom-rendezvous-server = \"127.0.0.1\"\n" : "..\n";
    long_motd += "'''\n";
    const std::string compact_example =
        "#This is a TOML document.\ntitle=\"TOML Example\"\n[owner]\nname=\"Tom Preston-Werner\"\n"
        "dob=1979-05-27T07:32:00-08:00#First class dates\n[database]\nserver=\"192.168.1.1\"\n"
        "ports=[8001,8001,8002]\nconnection_max=5000\nenabled=true\n[servers]\n[servers.alpha]\nip=\"10.0.0.1\"\n"
        "dc=\"eqdc10\"\n[servers.beta]\nip=\"10.0.0.2\"\ndc=\"eqdc10\"\n[clients]\n"
        "data=[[\"gamma\",\"delta\"],[1,2]]\n#Line breaks are OK when inside "
        "arrays\nhosts=[\n\"alpha\",\n\"omega\"\n]\n";
    const struct {
        std::string damaged;
        std::string kept;  // as a valid text
    } cases[] = {
        {"[options]\ncustom-rendezvous-server = \"127.0.0.1\"\ndirect-server = \"Y\"\nbroken = 1 2\n",
         "[options]\ncustom-rendezvous-server = \"127.0.0.1\"\ndirect-server = \"Y\"\n"},
        {"id = \"123456789\"\npassword = \"\"\nbroken = 1 2\n", "id = \"123456789\"\npassword = \"\"\n"},
        {"[options]\na = '1'\n# a note\nb = [\n  '2', # two\n]\nbroken = 1 2", "[options]\na = '1'\nb = ['2']\n"},
        // Bare keys may begin with a digit or a dash, and so may the tables that they name.
        {"[options]\na = '1'\n[2nd]\ncustom-rendezvous-server = \"127.0.0.1\"\n[-z]\nb = 2\nbroken = 1 2\n",
         "[options]\na = '1'\n[2nd]\ncustom-rendezvous-server = \"127.0.0.1\"\n[-z]\nb = 2\n"},
        {"[options]\na = '1'\n[[2fa]]\nb = 2\n[2fa.x]\nc = 3\noops =\n",
         "[options]\na = '1'\n[[2fa]]\nb = 2\n[2fa.x]\nc = 3\n"},
        // What a string holds is never read as settings, however it is damaged or however long it is.
        {"[options]\nmotd = \"\"\"\\\n\xc3\xa9\ncustom-rendezvous-server = \"127.0.0.1\"\n\"\"\"\na = '1'\n",
         "[options]\na = '1'\n"},
        {"[options]\nmotd = \"\"\"\n\xff\ncustom-rendezvous-server = \"127.0.0.1\"\n\"\"\"\na = '1'\n",
         "[options]\na = '1'\n"},
        {"[options]\n" + long_motd + "a = '1'\nbroken = 1 2\n", "[options]\n" + long_motd + "a = '1'\n"},
        {"[options]\nmotd = '''\n[x]\n''' = 1\nb = '2'\n", "[options]\nb = '2'\n"},
        // One that is never closed holds no more than its own line: what follows reads on its own.
        {"a = '1'\nmotd = '''never closed\nb = '2'\n", "a = '1'\nb = '2'\n"},
        // A broken array is skipped whole, whatever its lines look like.
        {"[options]\nlist = [\n[\"x\"], bad\n]\nb = \"2\"\n", "[options]\nb = \"2\"\n"},
        {"[options]\nlist = [\n[1], bad\n]\nb = \"2\"\n", "[options]\nb = \"2\"\n"},
        // An array that nothing closes ends where a line cannot be one of its elements, however compact: an entry, or
        // a header before it, is read on its own, under its own table.
        {"[options]\na = \"1\"\nbk = [1,\nh=[\"x\"]\nz = \"3\"\n", "[options]\na = \"1\"\nh=[\"x\"]\nz = \"3\"\n"},
        {"[options]\na = \"1\"\nbk = [1, \"x\"\nb=\"x]\"\nc = \"2\"\n", "[options]\na = \"1\"\nb=\"x]\"\nc = \"2\"\n"},
        {"[options]\na = \"1\"\nbroken = [\n[decoy]\nwhitelist=\"[x]\"\napprove-mode = \"click\"\n",
         "[options]\na = \"1\"\n[decoy]\nwhitelist=\"[x]\"\napprove-mode = \"click\"\n"},
        {"bk = [1,\n[t]\nports=[8001]\nx = 1\n", "[t]\nports=[8001]\nx = 1\n"},
        {"[options]\nbk = [1,\nname.\"PC]\"='a'\nc = 2\n", "[options]\nname.\"PC]\"='a'\nc = 2\n"},
        {"bk = [1,\n" + compact_example, compact_example},
        // A line that ends with a bracket and is not an entry is a header that lost its first: what follows it, up to
        // the next header, belongs to no table that reads, and never to the one before.
        {"[options]\na = \"1\"\nsocks]\npassword = \"w\"\n[x]\nb = 2\n", "[options]\na = \"1\"\n[x]\nb = 2\n"},
        {"options]\nunlock_pin = \"1234\"\n", ""},
        {"a = 1\n\"options\".x] # a note\nunlock_pin = \"1234\"\n", "a = 1\n"},
        // Not one whose names do not read as a header's: an entry that lost its '=' and took in a bracket.
        {"[options]\na = \"1\"\nb 2]\nname \"PC [x]\"]\nc = 3\n", "[options]\na = \"1\"\nc = 3\n"},
        {"[options]\na = \"1\"\nbk=[\nsocks]\npassword = \"w\"\n", "[options]\na = \"1\"\n"},
        // Nor does a bracket after a header close an array opened before it: the header reads as one.
        {"[options]\na = \"1\"\nbk=[\n[decoy]\n]\napprove-mode = \"click\"\ndirect-server = \"Y\"\n",
         "[options]\na = \"1\"\n[decoy]\n"},
        {"[options]\nbk=[\n[2nd]\n]\n[t]\nbk = [\n  [2fa]\n]\n", "[options]\n[2nd]\n[t]\n[2fa]\n"},
        {"[options]\na = \"1\"\nbk = [1,\n  [decoy] # a note\nc = 2\n]\nd = 3\n",
         "[options]\na = \"1\"\n[decoy]\nc = 2\n"},
        // So does one that a bracket or a quote came in before.
        {"[options]\na = \"1\"\n][x]\nb = 2\n\"[y]\nc = 3\n'[\"z\".w] # a note\nd = 4\n",
         "[options]\na = \"1\"\n[x]\nb = 2\n[y]\nc = 3\n[\"z\".w]\nd = 4\n"},
        // A header on the line of an entry, whose line end was lost, still names the table of what follows it.
        {"[options]\na = \"1\"[\"quoted\"]\nb = 2\nc = 3[1]\nd = 4\ne = [5] [x] # a note\nf = 6\n",
         "[options]\na = \"1\"\n[\"quoted\"]\nb = 2\nc = 3\n[1]\nd = 4\ne = [5]\n[x]\nf = 6\n"},
        {"[options]\na = \"1\"decoy]\nb = 2\n[x]\nc = 'y' \"x\"]\nd = 4\n", "[options]\na = \"1\"\n[x]\nc = 'y'\n"},
        {"[[x]]\na = [1]\r[[x]]\nb = 2\r [t]\nc = 3\n", "[[x]]\na = [1]\n[[x]]\nb = 2\n[t]\nc = 3\n"},
        // An element after another with no comma between ends the array: a header that reads as one is a header.
        {"[options]\na = \"1\"\nbk = [1, \"x\"\n[\"quoted\"]\n\n]\nb = 2\n[t]\nc = [\n  1\n  [2]\n]\nd = 4\n",
         "[options]\na = \"1\"\n[\"quoted\"]\n[t]\n[2]\n"},
        // A bracket that may close the array still does, and an entry that only looks like a header still reads.
        {"[options]\nbk = [\n  1,\n  true]\nb = 2\nc = [\n  \"x\",\n  bad, \"y\"\n]\nd = 3\n",
         "[options]\nbk = [1, true]\nb = 2\nd = 3\n"},
        {"[options]\nbroken = 1 2\nlist = [\n  [1, 2],\n  [3]\n]\nname.\"x]\" = 'a'\n",
         "[options]\nlist = [[1, 2], [3]]\nname.\"x]\" = 'a'\n"},
        // An element after another with no comma between, that is not a header, lost the comma alone: the array is
        // lost whole, and no more. So is a bracket that closes nothing where no header was read since an array was
        // left open, and an entry within an array.
        {"[options]\na = \"1\"\nlist = [\n  \"x\"\n  \"y\",\n]\nb = \"2\"\n", "[options]\na = \"1\"\nb = \"2\"\n"},
        {"[options]\nlist = [\n  \"x\"\n  \"y\",\n  [\"q\"],\n]\nb = \"2\"\n", "[options]\nb = \"2\"\n"},
        {"[options]\na = \"1\"\nlist = [\n  \"x\"\n  c = \"3\",\n  \"y\",\n]\nb = \"2\"\n",
         "[options]\na = \"1\"\nb = \"2\"\n"},
        {"[options]\na = \"1\"\n]\nb = \"2\"\n", "[options]\na = \"1\"\nb = \"2\"\n"},
        {"key_pair = [\n    [1, 2]\n    [3, 4],\n]\npassword = \"01pw\"\nsalt = \"s\"\n[keys_confirmed]\nh = true\n",
         "password = \"01pw\"\nsalt = \"s\"\n[keys_confirmed]\nh = true\n"},
        {"fav = [\n  \"a\"\n  \"b\",\n]\nremote_id = \"123\"\n", "remote_id = \"123\"\n"},
        {"[options]\nbk = [1,\nx = \"1\"\n]\ny = \"2\"\n", "[options]\nx = \"1\"\ny = \"2\"\n"},
        {"a = [\n  1,\n  2[,\n]\nb = 3\n", "b = 3\n"},
        {"a = 1 [\n  2,\n]\nb = 3\nc =: [\n  4,\n]\nd = 5\n", "b = 3\nd = 5\n"},
        // Nor does a header that lost its first bracket follow an entry's value after a comma, or as a word that a
        // value spells, or the end of one glued to the array's bracket: an array that lost or took in a bracket is lost
        // alone.
        {"[t]\nports = 8001, 8002]\nx = 1\nfav = \"1\", \"2\"]\ny = 2\n", "[t]\nx = 1\ny = 2\n"},
        {"[t]\nports = [8001, 80]02]\nx = 1\nsize = [1, 2,] 3]\ny = 2\nat = [1979-05-27]07:32:00]\nz = 3\n"
         "at = [07:32:00]Z]\nw = 4\nfav = []options]\nv = 5\n",
         "[t]\nx = 1\ny = 2\nz = 3\nw = 4\nfav = []\n"},
        // Nor is a line of an array's elements, read on its own where its array broke off, a header.
        {"key_pair = [\n    [1, 2],\n    [3, 4],\n]x\npassword = \"01pw\"\n", "password = \"01pw\"\n"},
        {"[t]\nbk = [\n  [1, 'x', [2, -3.5e1]],\n  [true, \"y\"],\n]x\na = 1\n", "[t]\na = 1\n"},
        // However broken its elements: no header holds a comma outside its quotes.
        {"key_pair = [\n    [1, 2[, 3],\n    [4, 5]\n]\nkey_confirmed = true\n"
         "[t]\nports = [\n  [1, 'x', 2[2]\n]\na = 1\n",
         "key_confirmed = true\n[t]\na = 1\n"},
        // But a line of fewer elements may be a header that lost its name, and what follows it is lost.
        {"[options]\na = \"1\"\nbk = [1,\n[]\nb = \"2\"\n", "[options]\na = \"1\"\n"},
        {"[options]\na = 1\nlist = [\n  [1, 2],\n  x = 1\n  [3, 4],\n]\nb = 2\n[opti\nc = 3\n[1, 2],\nd = 4\n",
         "[options]\na = 1\nx = 1\nb = 2\n"},
        // A date and a time with a blank between are one value, in an array too, on one line or over lines.
        {"when = [1979-05-27 07:32:00]\nb = \"2\"\nbroken = 1 2\n", "when = [1979-05-27 07:32:00]\nb = \"2\"\n"},
        {"when = [\n  1979-05-27 07:32:00,\n  1979-05-27 07:32:00\n]\nat = 1979-05-27 07:32:00[x]\nb = 2\n",
         "when = [1979-05-27 07:32:00, 1979-05-27 07:32:00]\nat = 1979-05-27 07:32:00\n[x]\nb = 2\n"},
        {"when = [1979-05-27 07:32:00]\nb = \"2\"\n", "when = [1979-05-27 07:32:00]\nb = \"2\"\n"},
        // A header that is not UTF-8 names no known table either.
        {"[options]\na = '1'\n[opt\xffions]\nb = '2'\n", "[options]\na = '1'\n"},
        // What is salvaged nests no deeper than what is read, a header's parts counting two levels each.
        {deep + "\nx = 1\ny = [1]\nz = [[1]]\na.b = 2\na.b.c = 3\n", deep + "\nx = 1\ny = [1]\na.b = 2\n"},
        {"", ""},
    };
    for (const auto& [damaged, kept] : cases) {
        for (const bool crlf : {false, true}) {
            const std::string text = crlf ? with_crlf(damaged) : damaged;
            const std::optional<Document> expected = parse_toml(crlf ? with_crlf(kept) : kept);
            ASSERT_TRUE(expected) << kept;
            EXPECT_EQ(nlohmann::json(salvage_toml(text)), nlohmann::json(*expected)) << testing::PrintToString(text);
        }
    }
}

TEST(Salvage, NamesEachEntryThatTheDamagedTextHeldAndTheSalvageLost) {
    std::string many;
    for (int entry = 0; entry < 100; ++entry) many += fmt::format("k{} = 1 2\n", entry);
    std::vector<std::string> first_named;
    for (std::size_t entry = 0; entry < MOST_LOST_NAMED; ++entry) first_named.push_back(fmt::format("k{}", entry));
    const std::string long_key(1000, 'k');
    const struct {
        std::string text;
        std::vector<std::string> lost;
    } cases[] = {
        {"a = 1\n[options]\nb = '2'\n[[x]]\ny = 1\n", {}},
        // An array that misses a comma, in each file.
        {"key_pair = [\n    [1, 2]\n    [3, 4],\n]\npassword = \"01pw\"\nsalt = \"s\"\n[keys_confirmed]\nh = true\n",
         {"key_pair"}},
        {"fav = [\n  \"a\"\n  \"b\",\n]\nremote_id = \"123\"\n", {"fav"}},
        {"[options]\na = \"1\"\nlist = [\n  \"x\"\n  \"y\",\n]\nb = \"2\"\n", {"options.list"}},
        {"[options]\na = \"1\"\nlist = [\n  \"x\"\n  c = \"3\",\n  \"y\",\n]\nb = \"2\"\n",
         {"options.list", "options.c"}},
        // Each key as written, under its table as written, and once.
        {"a = 'x'\n[ options ]\nenable-terminal = 'N'\nverification-method = 'use-perm",
         {"options.verification-method"}},
        {"[options]\n\"my key\" = 'a\nname . 'x' = 1 2\nname.y = 3\n[t.'u']\nv = [\nv = 1 2\n",
         {"options.\"my key\"", "options.name . 'x'", "t.'u'.v"}},
        {"[options]\r\nb = 1 2\r\nc = 1\r\n", {"options.b"}},
        // What a table that was lost whole held.
        {"[options]\na = '1'\n['opt\xffions']\nb = '2'\n", {"'opt\xef\xbf\xbdions'.b"}},
        // A name that is not UTF-8, or long, is still one that the user can read.
        {"[options]\n'k\xff' = 1\n", {"options.'k\xef\xbf\xbd'"}},
        {long_key + " = 1 2\n", {std::string(LONGEST_LOST_NAME - 3, 'k') + "..."}},
        // Lines within a string over lines are no entries; nor can those of an array of tables be told apart.
        {"motd = '''\nx = 1\n'''\nbroken = 1 2\nnote = \"\"\"\ny = 1 2\n\"\"\"\n", {"broken"}},
        {"[[x]]\ny = 1\n[[x]]\ny = 2 3\n", {}},
        // Though one that none of its tables kept was lost.
        {"[[x]]\ny = 1\n[[x]]\nz = 2 3\n", {"x.z"}},
        {"[[x]]\ny = 1]\n[[x]]\nz = 2\nw = [\n", {"x.y", "x.w"}},
        {"[options]\na = '1'\n][x]\nb = 2\n\"[y]\nc = 3\n", {}},
        // An entry that lost its '=', or took in a character before it; not an array's elements, dates or words.
        {"[options]\na = '1'\nb 'x'\nc  2\nd true\ne\t[1, 2]\n", {"options.b", "options.c", "options.d", "options.e"}},
        {"[options]\nb 'x'\nlist = [\n  \"x\" \"y\",\n  1979-05-27 07:32:00,\n  value with spaces\n]\n",
         {"options.b", "options.list"}},
        {"[options]\nwhitelist\"[x]\"\nk07\"4 = \"v\"\nname\"a = \"# not a comment\"\n", {"options.whitelist"}},
        {"a] = 1\nb[ = 2\nc\" = 3\nd, = 4\n", {"a", "b", "c"}},
        // What follows a header that lost a bracket or took in a character, under that header.
        {"[socks]\nproxy = 'p'\n[options]x\nz = 'w'\n[ui_flutter\nproxy = 'q'\n", {"options.z", "ui_flutter.proxy"}},
        {"[options]\na = '1'\nlist = [\n  \"[x]\"\n]\nb = 2\nc 'x'\n", {"options.c"}},
        // Or of a value over lines whose last line ends with brackets: only what neither table kept.
        {"[socks]\nproxy = 'p'\noptions]\nz = 'w'\nproxy = 'q'\n", {"options.z"}},
        {"[socks]\nlist = [\n  [1],\n  [2]]\nuser = 'me'\nname 'x'\n", {"socks.name"}},
        // A header that the line end before it was lost before, after an entry's value, as the salvage reads it.
        {"[socks]\nproxy = 'p'[options]\nz = 'w'\ny = 1 2\n", {"options.y"}},
        {"a = 5[[t]]\nb = 1 2\n", {"t.b"}},
        {many, first_named},
    };
    for (const auto& [text, lost] : cases) {
        EXPECT_EQ(lost_entries(text, salvage_toml(text)), lost) << text;
    }
}

TEST(Salvage, CutsADamagedTextInStepsThatGrowWithItsLengthAlone) {
    // Each line begins a statement that nothing closes, or one whose strings each close on the line after and open
    // another, which had all the lines after it taken in once more; or it has words that no value spells before a
    // closing bracket, or a header after an entry's value, which are looked at to the end of the line. Each of them
    // many times on one line too, which a bracket ends: each entry of many on it asks how it ends.
    const char* const lines[] = {
        "a=[",
        "a = [",
        "a=[[[[",
        "a=[1,",
        "a=\"",
        "a={",
        "a={b=[",
        "[a",
        "[a] [",
        "a}[",
        "a#=[",
        "a.'b'=[",
        R"("""1[\"""#)",
        R"('='''  '''[)",
        "a=[x x x x x x x]",
        "a=1 b c d]",
        "a='1'[b]",
        "a=[\"x\"",
        "[\"x\"]",
        "\"x\" [",
        "b='1'",
        "b=1 ",
        "a=1 2",
        "a=[1]2",
        "a=1,",
    };
    constexpr std::size_t SIZE = 16 << 10;
    for (const char* const line : lines) {
        for (const char* const line_end : {"\n", "\r\n", ""}) {
            std::string text;
            while (text.size() < SIZE) text += fmt::format("{}{}", line, line_end);
            if (*line_end == '\0') text += ']';
            TomlStatements statements(text);
            while (statements.next(0)) {
            }
            EXPECT_LE(statements.steps(), 3 * text.size()) << line;
        }
    }
}

TEST_F(Damage, EachRecordOfACrlfFileKeepsWhatTheSameFileWithLfKeeps) {
    put(settings_file,
        with_crlf("[options]\ncustom-rendezvous-server = \"127.0.0.1\"\ndirect-server = \"Y\"\nbroken = 1 2\n"));
    put(main_file, with_crlf("id = \"123456789\"\npassword = \"\"\nbroken = 1 2\n"));
    put(Config::file_("_local"), with_crlf("[options]\nlang = \"fr\"\nbroken = 1 2\n"));
    config.restart();
    EXPECT_EQ(Config::get_options(), (OptionMap{{"custom-rendezvous-server", "127.0.0.1"}, {"direct-server", "Y"}}));
    EXPECT_EQ(Config::get_id(), "123456789");
    EXPECT_EQ(LocalConfig::get_option("lang"), "fr");
    ASSERT_TRUE(Config2::accept_damage());
    config.restart();
    EXPECT_EQ(Config::get_options(), (OptionMap{{"custom-rendezvous-server", "127.0.0.1"}, {"direct-server", "Y"}}));
    EXPECT_EQ(Config::get_id(), "123456789");
}

TEST(Salvage, ReadsNoMoreTablesAndArraysThanAWholeTextMayHave) {
    // One more than the bound in one statement of many lines: that statement alone is lost.
    std::string huge = "x = [\n";
    for (std::size_t i = 0; i < MOST_CONTAINERS / 2; ++i) huge += "{a.b = 1},\n";
    huge += "]\n";
    const std::string after = "[options]\nwhitelist = '10.0.0.0/8'\n";
    EXPECT_EQ(nlohmann::json(salvage_toml("a = 1\n" + huge + after)),
              nlohmann::json::parse(R"({"a":1,"options":{"whitelist":"10.0.0.0/8"}})"));

    // Statements that pass it only together: what follows the one that passes it is not read, and a fault between
    // them does not begin the count anew.
    std::string many;
    for (std::size_t i = 0; i < MOST_CONTAINERS / 2; ++i) many += fmt::format("t{} = {{a.b = 1}}\n", i);
    const std::string last = "u = {a = 1}\n";
    for (const std::string& between : {"c = 'kept'\n", "\xC3\xA9\n"}) {
        const Document kept = salvage_toml(many + between + last + after);
        EXPECT_EQ(kept.size(), MOST_CONTAINERS / 2 + (between.starts_with('c') ? 1 : 0));
        EXPECT_TRUE(kept.contains("t0") && kept.contains(fmt::format("t{}", MOST_CONTAINERS / 2 - 1)));
        EXPECT_FALSE(kept.contains("u") || kept.contains("options"));
    }
}

TEST_F(Damage, TheSettingsAreKeptAsideAndNotWrittenUntilMendedOrAccepted) {
    const std::string damaged =
        "unlock_pin = '1234'\ntrusted_devices = 'kept'\n[options]\nenable-terminal = 'N'\nwhitelist = '10.0.0.0/8'\n"
        "verification-method = 'use-perm";
    put(settings_file, damaged);
    config.restart();
    EXPECT_EQ(Config::get_option("enable-terminal"), "N");
    const std::optional<SettingsDamage> damage = Config2::damage();
    ASSERT_TRUE(damage);
    EXPECT_EQ(damage->reason, "Bad TOML data at line 6, column 23: a string that is not closed");
    EXPECT_THAT(damage->lost, ElementsAre("options.verification-method"));
    EXPECT_THAT(damage->copy.filename().native(), testing::MatchesRegex(R"(.*2\.toml\.damaged-[0-9]{8}T[0-9]{6})"));
    EXPECT_EQ(contents(damage->copy), damaged);
    EXPECT_EQ(fs::status(damage->copy).permissions(), fs::perms::owner_read | fs::perms::owner_write);

    // A change that cannot be stored does not take effect.
    EXPECT_TRUE(leaves_alone(settings_file, [] { EXPECT_FALSE(Config::set_option("direct-server", "Y")); }));
    EXPECT_EQ(Config::get_option("direct-server"), "");
    EXPECT_EQ(Config2::damage(), damage);

    EXPECT_TRUE(Config2::accept_damage());
    EXPECT_FALSE(Config2::damage());
    EXPECT_TRUE(Config::set_option("direct-server", "Y"));
    config.restart();
    EXPECT_EQ(Config::get_options(),
              (OptionMap{{"direct-server", "Y"}, {"enable-terminal", "N"}, {"whitelist", "10.0.0.0/8"}}));
    EXPECT_EQ(Config2::get().unlock_pin, "1234");
    EXPECT_EQ(must(Config2::get_trusted_device_stores()).legacy, "kept");
    EXPECT_FALSE(Config2::accept_damage());

    // An entry that the salvage drops, whatever else reads past it.
    put(settings_file, "[options]\na = \"1\"\nlist = [\n  \"x\"\n  \"y\",\n]\nb = \"2\"\n");
    config.restart();
    ASSERT_TRUE(Config2::damage());
    EXPECT_THAT(Config2::damage()->lost, ElementsAre("options.list"));
    EXPECT_EQ(Config::get_option("b"), "2");
    EXPECT_TRUE(Config2::accept_damage());
    config.restart();
    EXPECT_EQ(Config2::damage(), std::nullopt);
}

TEST_F(Damage, AMendedOrRemovedSettingsFileEndsTheDamage) {
    for (const bool removed : {false, true}) {
        put(settings_file, "[options]\na = 'damaged\nb = 'kept'");
        config.restart();
        ASSERT_TRUE(Config2::damage());
        EXPECT_EQ(Config::get_option("b"), "kept");
        if (removed) {
            fs::remove(settings_file);
        } else {
            put(settings_file, "[options]\na = 'mended'\n");
        }
        EXPECT_FALSE(Config2::damage());
        EXPECT_EQ(Config::get_option("a") + Config::get_option("b"), removed ? "" : "mended");
        Config::set_option("c", "stored");
        config.restart();
        EXPECT_EQ(Config::get_option("c"), "stored");
    }
}

TEST_F(Damage, AFileDamagedWhileRunningIsFoundAtTheNextLookNotWrittenOverAndAcceptingTakesWhatItSays) {
    Config::set_option("whitelist", "10.1.0.0/16");
    EXPECT_FALSE(Config2::damage()) << "what the store itself wrote";
    const std::string edited = "[options]\nwhitelist = '10.2.0.0/16'\nbroken =\n";
    put(settings_file, edited);
    // As a mend is found: the host looks before it lets a caller in, and no change need come first.
    const auto found = Config2::damage();
    ASSERT_TRUE(found);
    EXPECT_EQ(contents(found->copy), edited);
    EXPECT_TRUE(leaves_alone(settings_file, [] { EXPECT_FALSE(Config::set_option("direct-server", "Y")); }));
    const auto damage = Config2::damage();
    ASSERT_TRUE(damage);
    EXPECT_EQ(damage->copy, found->copy);
    EXPECT_EQ(Config::get_option("whitelist") + Config::get_option("direct-server"), "10.1.0.0/16");

    // What was held before the edit is not what the user left in the file.
    EXPECT_TRUE(Config2::accept_damage());
    EXPECT_EQ(Config::get_option("whitelist"), "10.2.0.0/16");
    config.restart();
    EXPECT_EQ(Config::get_option("whitelist") + Config::get_option("direct-server"), "10.2.0.0/16");
}

TEST_F(Damage, TheIdentityKeepsWhatStillReads) {
    ASSERT_TRUE(Config::set_permanent_password("secret"));
    const KeyPair keys = Config::get_key_pair();
    const Config before = Config::get();
    const std::string whole = contents(main_file);
    const std::size_t comment = whole.find('\n');
    for (const std::string& damaged : {whole.substr(0, whole.find("key_pair") + 30), whole.substr(0, comment) +
                                                                                         "\n# a n\xff"
                                                                                         "te" +
                                                                                         whole.substr(comment)}) {
        put(main_file, damaged);
        config.restart();
        const Config after = Config::get();
        EXPECT_EQ(std::tie(after.id, after.password, after.salt), std::tie(before.id, before.password, before.salt));
        EXPECT_TRUE(Config::has_permanent_password());
        // Cut inside the key pair's entry, the file loses the pair; the bad byte costs only its comment.
        const bool pair_kept = damaged.contains("key_confirmed");
        EXPECT_EQ(Config::get_key_pair() == keys, pair_kept) << damaged;
        std::vector<fs::path> copies;
        for (const auto& entry : fs::directory_iterator(main_file.parent_path())) {
            if (entry.path().native().contains(".toml.damaged-")) copies.push_back(entry.path());
        }
        EXPECT_THAT(copies, testing::Contains(testing::ResultOf(contents, damaged)));
        for (const auto& copy : copies) fs::remove(copy);
        put(main_file, whole);
    }
}

TEST_F(Damage, OnlyPlainSmallFilesAreRead) {
    Config::set_option("a", "1");
    const std::string big = "[options]\nb = '" + std::string(5 * 1024 * 1024, 'x') + "'\n";
    const fs::path fifo = settings_file.parent_path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        std::function<void()> make;
        const char* reason;
        bool copied;
    } cases[] = {
        {[&] { fs::create_symlink("/dev/zero", settings_file); }, "Not a regular file", false},
        {[&] { fs::create_symlink(fifo, settings_file); }, "Not a regular file", false},
        {[&] { put(settings_file, big); }, "Larger than 4 MB", true},
    };
    for (const auto& [make, reason, copied] : cases) {
        fs::remove(settings_file);
        make();
        config.restart();
        const auto damage = Config2::damage();
        ASSERT_TRUE(damage) << reason;
        EXPECT_EQ(damage->reason, reason);
        EXPECT_EQ(!damage->copy.empty(), copied) << reason;
        if (copied) EXPECT_EQ(fs::file_size(damage->copy), big.size());
        EXPECT_EQ(Config::get_option("a"), "");
    }
    fs::remove(settings_file);
    put(settings_file, "");
    config.restart();
    EXPECT_FALSE(Config2::damage());
    EXPECT_EQ(Config::get_options(), OptionMap{});
}

TEST_F(Damage, EachDamageIsKeptOnceAndNoMoreThanABoundOfThem) {
    const auto copies_of = [](const fs::path& file) {
        std::vector<fs::path> copies;
        for (const auto& entry : fs::directory_iterator(file.parent_path())) {
            if (entry.path().native().starts_with(file.native() + ".damaged-")) copies.push_back(entry.path());
        }
        return copies;
    };
    constexpr int BOUND = 8;
    for (int damage = 0; damage <= BOUND; ++damage) {
        // Of one size, so that only their bytes tell them apart.
        const std::string damaged = fmt::format("[options]\na = '{}\n", damage);
        std::set<fs::path> shown;
        for (int start = 0; start < 3; ++start) {
            put(settings_file, damaged);
            config.restart();
            const std::optional<SettingsDamage> found = Config2::damage();
            ASSERT_TRUE(found);
            shown.insert(found->copy);
        }
        ASSERT_EQ(shown.size(), 1U) << damage;
        EXPECT_EQ(shown.begin()->empty(), damage == BOUND) << damage;
        if (damage < BOUND) EXPECT_EQ(contents(*shown.begin()), damaged);
    }
    EXPECT_EQ(copies_of(settings_file).size(), BOUND);
    // None is removed to make room.
    put(settings_file, "[options]\na = '3\n");
    config.restart();
    EXPECT_EQ(contents(Config2::damage()->copy), "[options]\na = '3\n");

    // A file that is made whole again from what still reads of it is left as it is while no copy of it can be kept.
    for (int copy = 0; copy < BOUND; ++copy)
        put(fmt::format("{}.damaged-2026010{}T000000", main_file.native(), copy), "");
    const std::string identity = "id = '123'\nsalt = 'cut";
    put(main_file, identity);
    config.restart();
    EXPECT_EQ(Config::get().id, "123");
    EXPECT_EQ(contents(main_file), identity);
    EXPECT_EQ(copies_of(main_file).size(), BOUND);
}

TEST_F(Damage, AnAcceptKeepsTheFileWhateverTheBoundAndOnlyTheProgramsCopiesCountTowardIt) {
    const auto files_holding = [&](const std::string& text) {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(settings_file.parent_path())) {
            if (entry.is_regular_file() && contents(entry.path()) == text) found.push_back(entry.path());
        }
        return found;
    };
    // The user's own, named as copies are, and seven that the program kept.
    for (const char* name : {".damaged-mine", ".damaged-20260101T000000.old"}) put(settings_file.native() + name, "");
    for (int copy = 1; copy < 8; ++copy)
        put(fmt::format("{}.damaged-2026010{}T000000", settings_file.native(), copy), "");

    const std::string eighth = "[options]\na = '1'\nb = 'eighth\n";
    put(settings_file, eighth);
    config.restart();
    ASSERT_TRUE(Config2::damage());
    EXPECT_EQ(contents(Config2::damage()->copy), eighth);

    const std::string ninth = "[options]\na = '1'\nb = 'ninth\n# the user's line\n";
    put(settings_file, ninth);
    config.restart();
    const auto damage = Config2::damage();
    ASSERT_TRUE(damage);
    EXPECT_EQ(damage->copy, fs::path());
    EXPECT_EQ(damage->no_copy, "enough");

    EXPECT_TRUE(Config2::accept_damage());
    EXPECT_EQ(Config::get_option("a"), "1");
    const std::vector<fs::path> kept = files_holding(ninth);
    ASSERT_EQ(kept.size(), 1U);
    EXPECT_THAT(kept[0].filename().native(), testing::MatchesRegex(R"(.*2\.toml\.damaged-[0-9]{8}T[0-9]{6}(-[0-9])?)"));
}

TEST_F(Damage, AFileLargerThanAStartCopiesIsKeptWithoutCopyingItsBytes) {
    Config::set_option("a", "1");
    {
        std::ofstream file(settings_file, std::ios::app);
        file << "broken =\n";
    }
    // Sparse, so that only a copy costs room on the disk.
    constexpr std::uintmax_t SIZE = 64 << 20;
    fs::resize_file(settings_file, SIZE);
    config.restart();
    const auto damage = Config2::damage();
    ASSERT_TRUE(damage);
    EXPECT_EQ(damage->reason, "Larger than 4 MB");
    ASSERT_FALSE(damage->copy.empty());
    struct stat copy{};
    ASSERT_EQ(::stat(damage->copy.c_str(), &copy), 0);
    EXPECT_LT(copy.st_blocks * 512, 64 * 1024) << "bytes copied";
    EXPECT_EQ(Config::get_option("a"), "1");

    EXPECT_TRUE(Config2::accept_damage());
    EXPECT_EQ(fs::file_size(damage->copy), SIZE);
    EXPECT_LT(fs::file_size(settings_file), 4096U);
    EXPECT_EQ(Config::get_option("a"), "1");
}

TEST_F(Damage, AValueOfAnotherKindWhereTextIsReadIsToldAsABrokenLineIsAndOnlyWhatReadsIsUsed) {
    const fs::path local_file = Config::file_("_local");
    const auto option = [](const char* key) { return [key] { return Config::get_option(key); }; };
    std::string many = "[options]\na = 'kept'\n";
    for (int number = 99; number >= 0; --number) many += fmt::format("k{:02} = {}\n", number, number);
    const struct {
        fs::path file;
        std::string text;
        const char* reason;
        /// What reads, and what it reads as.
        std::function<std::string()> read;
        std::string expected;
        /// As no file that is stored holds it, text or not.
        const char* value;
        std::vector<std::string> lost = {};
    } cases[] = {
        {settings_file, "[options]\nallow-direct = 'Y'\nwhitelist = [\"10.9.9.9\"]\n",
         "line 3, column 13: the value of 'whitelist' is to be text in quotes", option("allow-direct"), "Y",
         "10.9.9.9"},
        {settings_file, "[options]\ndirect-access-port = 21119\n",
         "line 2, column 22: the value of 'direct-access-port' is to be text in quotes", option("direct-access-port"),
         "", "21119"},
        {settings_file, "[options]\ndirect-server = true\n",
         "line 2, column 17: the value of 'direct-server' is to be text in quotes", option("direct-server"), "",
         "true"},
        {main_file,
         "id = '123456789'\npassword = 123456\n",
         "line 2, column 12: the value of 'password' is to be text in quotes",
         Config::get_id,
         "123456789",
         "123456",
         {"permanent_password"}},
        // The first in the file is told, however the record orders its fields and the reader its keys.
        {settings_file,
         "unlock_pin = 1979-05-27\n[socks]\nproxy = 'p'\nusername = 1\n[options]\nz = 'kept'\nmax-fps = 60\n",
         "line 1, column 14: the value of 'unlock_pin' is to be text in quotes, and 2 other values too", option("z"),
         "kept", "1979"},
        {settings_file, "[options]\nb = 1.5\na = 'kept'\n\"c\\nd\" = {}\n",
         "line 2, column 5: the value of 'b' is to be text in quotes, and 1 other value too", option("a"), "kept",
         "1.5"},
        {settings_file, "[options]\n\"c\\nd\" = 2\n",
         "line 2, column 10: the value of '\"c\\nd\"' is to be text in quotes", option("c\nd"), "", "c\\nd"},
        // Of more than it keeps to look for, the first in the file of those that the reader met first, in order of
        // keys.
        {settings_file, many, "line 39, column 7: the value of 'k63' is to be text in quotes, and 99 other values too",
         option("a"), "kept", "k00"},
        {local_file, "fav = ['1', 2]\n[options]\nlang = 'fr'\n",
         "line 1, column 13: the value of 'fav' is to be text in quotes",
         [] { return LocalConfig::get_option("lang"); }, "fr", "fav = [\"1\", \"2\"]"},
    };
    for (const auto& [file, text, reason, read, expected, value, lost] : cases) {
        put(file, text);
        config.restart();
        const auto damage = file == main_file    ? Config::damage()
                            : file == local_file ? LocalConfig::damage()
                                                 : Config2::damage();
        ASSERT_TRUE(damage) << text;
        EXPECT_EQ(damage->reason, fmt::format("Bad TOML data at {}", reason));
        EXPECT_EQ(damage->lost, lost) << text;
        EXPECT_EQ(read(), expected) << text;
        EXPECT_EQ(contents(damage->copy), text);
        if (file == settings_file) {
            EXPECT_TRUE(leaves_alone(file, [] { EXPECT_FALSE(Config::set_option("a", "1")); }));
            ASSERT_TRUE(Config2::accept_damage());
        }
        // Only what could be read is stored, and the copy keeps the rest.
        EXPECT_THAT(contents(file), Not(HasSubstr(value))) << text;
        EXPECT_EQ(contents(damage->copy), text);
        config.restart();
        EXPECT_FALSE(Config::damage() || Config2::damage() || LocalConfig::damage()) << text;
        EXPECT_EQ(read(), expected) << text;
        fs::remove(damage->copy);
        fs::remove(file);
    }

    // Where a record reads numbers, flags or bytes, they are no damage.
    put(main_file, "id = '123456789'\nkey_pair = [[1], [2]]\nkey_confirmed = true\n[keys_confirmed]\nhost = true\n");
    put(settings_file, "nat_type = 1\nserial = 4\ntrusted_devices_v2 = false\n[spent_2fa_steps]\nx = [1, 2]\n");
    config.restart();
    EXPECT_FALSE(Config::damage() || Config2::damage());
}

TEST_F(Damage, TheIdentityAndLocalFilesTellOfTheirDamageAndOfAPasswordThatDidNotRead) {
    const struct {
        const char* text;
        std::vector<std::string> lost;
    } cases[] = {
        // An array's lines that begin with a bracket are no headers: the password after them is at the top level.
        {"key_pair = [\n    [1, 2],\n    [3, 4],\n]\npassword = 'secret", {"permanent_password", "password"}},
        {"key_pair = [\n    [1, 2],\n    x = 1\n    [3, 4]\n]\npassword = 'secret",
         {"permanent_password", "key_pair", "password"}},
        {"key_pair = [\n    [1, 2],\n    x = 1\n    [3, 4],\n]\npassword = 'secret'", {"key_pair"}},
        {"id = '123456789'\npassword = 'secret", {"permanent_password", "password"}},
        {"id = '123456789'\n  \"password\"  = \"secret\nsalt = 'x'", {"permanent_password", "\"password\""}},
        {"password = 'secret'\nbroken =", {"broken"}},
        // Only the top level holds the identity's password.
        {"id = '123456789'\n[keys_confirmed]\npassword = 'x", {"keys_confirmed.password"}},
    };
    for (const auto& [text, lost] : cases) {
        put(main_file, text);
        config.restart();
        const std::optional<SettingsDamage> damage = Config::damage();
        ASSERT_TRUE(damage) << text;
        EXPECT_EQ(std::tie(damage->file, damage->lost), std::tie(main_file, lost)) << text;
        EXPECT_THAT(damage->reason, testing::StartsWith("Bad TOML data at line ")) << text;
        EXPECT_EQ(contents(damage->copy), text);
        EXPECT_EQ(Config2::damage(), std::nullopt);
        fs::remove(damage->copy);
    }

    // A folder in its place: nothing is kept, and no change outlives the run.
    fs::remove(main_file);
    fs::create_directory(main_file);
    config.restart();
    Config::set_id("123456789");
    const std::optional<SettingsDamage> unwritable = Config::damage();
    ASSERT_TRUE(unwritable);
    EXPECT_THAT(unwritable->reason,
                testing::MatchesRegex("Not a regular file; it cannot be written: .*Is a directory.*"));
    EXPECT_EQ(unwritable->copy, fs::path());
    EXPECT_THAT(unwritable->lost, ElementsAre("changes"));
    fs::remove(main_file);
    Config::set_id("987654321");
    EXPECT_THAT(Config::damage()->lost, testing::IsEmpty());

    const fs::path local_file = Config::file_("_local");
    // An array that misses a comma costs itself alone.
    put(main_file,
        "key_pair = [\n    [1, 2]\n    [3, 4],\n]\nid = '123456789'\npassword = 'secret'\nsalt = 'pepper'\n");
    put(local_file, "fav = [\n  'a'\n  'b',\n]\nremote_id = '123'\n[options]\nlang = 'cn'\n");
    config.restart();
    const Config identity = Config::get();
    EXPECT_EQ(std::tie(identity.id, identity.password, identity.salt),
              std::tuple(std::string("123456789"), std::string("secret"), std::string("pepper")));
    EXPECT_TRUE(Config::has_permanent_password());
    EXPECT_THAT(Config::damage()->lost, ElementsAre("key_pair"));
    EXPECT_EQ(LocalConfig::get_option("lang"), "cn");
    ASSERT_TRUE(LocalConfig::damage());
    EXPECT_THAT(LocalConfig::damage()->lost, ElementsAre("fav"));
    EXPECT_EQ(parse_toml(contents(local_file)).value_or(Document())["remote_id"], "123");

    put(local_file, "[options]\nlang = 'cn'\nbroken =");
    config.restart();
    EXPECT_EQ(LocalConfig::get_option("lang"), "cn");
    const std::optional<SettingsDamage> local = LocalConfig::damage();
    ASSERT_TRUE(local);
    EXPECT_EQ(local->file, local_file);
    EXPECT_THAT(local->reason, testing::StartsWith("Bad TOML data at line 3, column "));
    EXPECT_THAT(local->lost, ElementsAre("options.broken"));
    EXPECT_FALSE(local->copy.empty());
    EXPECT_EQ(Config::damage(), std::nullopt);

    // A key that reads as another loss is named as TOML may write it too, so as not to be taken for it.
    put(local_file, "settings = 1 2\nchanges = 'x\n[options]\nlang = 'cn'\n");
    config.restart();
    EXPECT_EQ(LocalConfig::get_option("lang"), "cn");
    EXPECT_THAT(LocalConfig::damage()->lost, ElementsAre("\"settings\"", "\"changes\""));
}

}  // namespace
}  // namespace vadro_common::config

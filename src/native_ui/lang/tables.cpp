#include "native_ui/lang/tables.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "common/json.h"

namespace kelvoran::lang {
namespace {

using Texts = std::map<std::string, std::string, std::less<>>;

struct Table {
    std::once_flag parsed;
    Texts texts;
};

Texts parse(std::string_view json) {
    Texts texts;
    const auto object = parse_json(json).value_or(Json::object());
    for (const auto& [key, text] : object.items()) {
        if (text.is_string()) {
            texts.emplace(key, text.get<std::string>());
        }
    }
    return texts;
}

}  // namespace

std::string_view look_up(std::string_view code, std::string_view key) {
    const auto sources = table_sources();
    static auto& tables = *new std::vector<Table>(sources.size());

    const auto source = std::ranges::find(sources, code, &TableSource::code);
    if (source == sources.end()) {
        return {};
    }
    Table& table = tables[static_cast<std::size_t>(source - sources.begin())];
    std::call_once(table.parsed, [&] { table.texts = parse(source->json); });
    const auto entry = table.texts.find(key);
    return entry == table.texts.end() ? std::string_view{} : entry->second;
}

}  // namespace kelvoran::lang

// The JSON form in which the identity and settings records travel to another local process. It carries the secrets
// in the clear, so it must never leave the machine.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <utility>

#include "vadro_common/config/config.h"

namespace vadro_common::config {

using RecordPair = std::pair<Config, Config2>;

/// An array of two objects.
nlohmann::ordered_json record_pair_to_json(const RecordPair& pair);
/// As lenient as the readers of the files. A record may also be an array of its fields in order.
Result<RecordPair> record_pair_from_json(const nlohmann::ordered_json& json);

}  // namespace vadro_common::config

#include "vadro_common/kx_params.h"

#include "vadro_common/wire.h"

namespace vadro_common {

std::optional<vadro::KxParams> read_kx_params(ByteView opened) {
    if (!opened.starts_with(KX_PARAMS_LABEL)) return std::nullopt;
    auto params = parse_from_bytes<vadro::KxParams>(opened.substr(KX_PARAMS_LABEL.size()));
    if (!params) return std::nullopt;
    return std::move(*params);
}

}  // namespace vadro_common

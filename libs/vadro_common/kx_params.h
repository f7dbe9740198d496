// The parameters that a rendezvous server signs to bind its one-time key and its key-exchange version together.
#pragma once

#include <optional>

#include "rt/prelude.h"
#include "vadro_common/rendezvous.h"

namespace vadro_common {

/// Stands before the parameters, so that nothing else the server has signed can pass for them.
inline constexpr ByteView KX_PARAMS_LABEL = "qvex-params";

/// Reads the bytes that the signature check of `KeyExchange.signed_params` returned. The caller still compares the key
/// and the version with those of the exchange.
std::optional<vadro::KxParams> read_kx_params(ByteView opened);

}  // namespace vadro_common

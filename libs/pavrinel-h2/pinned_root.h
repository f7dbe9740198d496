// The certificate of a relay that no public authority has signed.
#pragma once

#include <filesystem>

#include "rt/prelude.h"

namespace h2 {

/// The first certificate of a PEM file, in DER. The key file must hold a PKCS#8 key, which is not used: the pair is
/// the relay's own, and a client presents no certificate.
Result<Bytes> read_pinned_root(const std::filesystem::path& cert_pem, const std::filesystem::path& key_pem);

}  // namespace h2

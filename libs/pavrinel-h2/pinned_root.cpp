#include "pavrinel-h2/pinned_root.h"

#include <openssl/err.h>
#include <openssl/pem.h>

#include "rt/file.h"
#include "rt/owner.h"
#include "vadro_common/crypto.h"
#include "vadro_common/net/tls/verifier.h"

namespace h2 {
namespace {

constexpr std::string_view PKCS8_MARK = "-----BEGIN " PEM_STRING_PKCS8INF "-----";

using Certificate = rt::Handle<X509, X509_free>;

/// A file with a damaged certificate is refused, wherever that stands.
Result<Bytes> first_certificate(ByteView pem) {
    const rt::Handle<BIO, BIO_free> text(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    const auto next = [&] { return Certificate(PEM_read_bio_X509(text.get(), nullptr, nullptr, nullptr)); };
    ERR_clear_error();
    const Certificate first = next();
    while (first && next()) continue;
    if (ERR_GET_REASON(ERR_peek_last_error()) != PEM_R_NO_START_LINE) return fail(vadro_common::last_tls_error());
    ERR_clear_error();
    if (!first) return fail("no certificate in cert_pem");

    Bytes der(static_cast<std::size_t>(i2d_X509(first.get(), nullptr)), '\0');
    unsigned char* cursor = rt::u8(der.data());
    i2d_X509(first.get(), &cursor);
    return der;
}

}  // namespace

Result<Bytes> read_pinned_root(const std::filesystem::path& cert_pem, const std::filesystem::path& key_pem) {
    auto root = TRY(first_certificate(TRY(rt::read_file(cert_pem))));
    auto key = TRY(rt::read_file(key_pem));
    const rt::Defer wipe([&] { vadro_common::crypto::wipe(key); });
    if (!key.contains(PKCS8_MARK)) return fail("no PKCS8 key in key_pem");
    return root;
}

}  // namespace h2

#include "vadro_common/compress.h"

#include <zstd.h>

#include <algorithm>

#include "rt/owner.h"

namespace vadro_common {
namespace {

constexpr int COMPRESSION_LEVEL = 3;
constexpr std::size_t MIN_OUTPUT_STEP = 4096;

}  // namespace

Bytes compress(ByteView data) {
    // Setting a context up costs more than compressing a small payload.
    thread_local const rt::Handle<ZSTD_CCtx, ZSTD_freeCCtx> compressor{ZSTD_createCCtx()};
    if (!compressor) {
        LOG_DEBUG("Failed to get compressor: out of memory");
        return {};
    }
    Bytes frame;
    rt::resize_for_overwrite(frame, ZSTD_compressBound(data.size()));
    const auto size =
        ZSTD_compressCCtx(compressor.get(), frame.data(), frame.size(), data.data(), data.size(), COMPRESSION_LEVEL);
    if (ZSTD_isError(size)) {
        LOG_DEBUG("Failed to compress: {}", ZSTD_getErrorName(size));
        return {};
    }
    frame.resize(size);
    return frame;
}

Result<Bytes> try_decompress(ByteView data, std::size_t limit) {
    const rt::Handle<ZSTD_DCtx, ZSTD_freeDCtx> decoder{ZSTD_createDCtx()};
    if (!decoder) return fail("Failed to decompress: out of memory");
    // The size a frame declares is the sender's word, so the output grows only as it is produced.
    Bytes plain;
    ZSTD_inBuffer input{.src = data.data(), .size = data.size(), .pos = 0};
    ZSTD_outBuffer output{};
    while (true) {
        if (output.pos == output.size) {
            const auto wanted = 2 * std::max({plain.size(), data.size(), MIN_OUTPUT_STEP});
            rt::resize_for_overwrite(plain, std::min(wanted, limit + 1));
            output.dst = plain.data();
            output.size = plain.size();
        }
        const auto outstanding = ZSTD_decompressStream(decoder.get(), &output, &input);
        if (ZSTD_isError(outstanding)) return fail("Failed to decompress: {}", ZSTD_getErrorName(outstanding));
        if (output.pos > limit) {
            return fail(Error("decompressed data exceeds size limit", make_error_code(std::errc::value_too_large)));
        }
        const bool input_used_up = input.pos == input.size;
        if (input_used_up && outstanding == 0) {
            plain.resize(output.pos);
            return plain;
        }
        if (input_used_up && output.pos < output.size) return fail("Failed to decompress: incomplete frame");
    }
}

Bytes decompress(ByteView data) {
    return try_decompress(data).value_or(Bytes{});
}

}  // namespace vadro_common

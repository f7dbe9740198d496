// Writes the frames of an AV1 stream of 4:4:4 pictures whose inter frames each put their picture in another of the
// eight reference slots that the key frame filled, so that a decoder comes to keep eight distinct pictures, and makes a
// ninth as it replaces one of them. With "superres" each picture is coded at half its width and widened as it is
// decoded. The frames are decoded here to check that they refresh the slots meant, and one file each goes into the
// folder named.
#include <aom/aom_encoder.h>
#include <aom/aomcx.h>
#include <dav1d/dav1d.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

constexpr int SLOTS = 8;
/// The slots that the inter frames replace, in order: each once, and the one that still holds the key frame last.
constexpr std::array<int, SLOTS> REFRESHED{1, 2, 3, 4, 5, 6, 7, 0};

[[noreturn]] void fail(const std::string& what) {
    std::cerr << "av1_slots: " << what << '\n';
    std::exit(1);
}

void must(aom_codec_err_t status, const char* what) {
    if (status != AOM_CODEC_OK) fail(std::string(what) + ": " + aom_codec_err_to_string(status));
}

/// The planes of a grey 4:4:4 picture with a white square that moves with `index`.
std::vector<std::uint8_t> picture(int width, int height, int index) {
    std::vector<std::uint8_t> planes(static_cast<std::size_t>(width) * height * 3, 128);
    for (int row = 64; row < 128; ++row)
        std::memset(&planes[static_cast<std::size_t>(row) * width + 64 + 16 * index], 255, 64);
    return planes;
}

std::vector<std::string> encode(int width, int height, bool superres) {
    aom_codec_enc_cfg_t config{};
    must(aom_codec_enc_config_default(aom_codec_av1_cx(), &config, AOM_USAGE_REALTIME), "config");
    config.g_profile = 1;  // 4:4:4 of 8 bits.
    config.g_w = width;
    config.g_h = height;
    config.g_lag_in_frames = 0;
    config.kf_mode = AOM_KF_DISABLED;
    if (superres) {
        config.rc_superres_mode = AOM_SUPERRES_FIXED;
        config.rc_superres_denominator = config.rc_superres_kf_denominator = 16;  // Of 8: half the width.
    }
    aom_codec_ctx_t context{};
    must(aom_codec_enc_init(&context, aom_codec_av1_cx(), &config, 0), "init");
    must(aom_codec_control(&context, AOME_SET_CPUUSED, 10), "speed");
    if (superres) must(aom_codec_control(&context, AV1E_SET_ENABLE_SUPERRES, 1), "superres");

    std::vector<std::string> frames;
    for (int index = 0; index <= SLOTS; ++index) {
        if (index > 0) {
            // Each refers to the picture of the frame before it, wherever that one put it. The encoder refreshes
            // only slots that some reference names, so those it doesn't use name the one to refresh.
            aom_svc_ref_frame_config_t slots{};
            for (int& slot : slots.ref_idx) slot = REFRESHED[index - 1];
            slots.ref_idx[0] = index == 1 ? 0 : REFRESHED[index - 2];
            slots.reference[0] = 1;
            slots.refresh[REFRESHED[index - 1]] = 1;
            must(aom_codec_control(&context, AV1E_SET_SVC_REF_FRAME_CONFIG, &slots), "slots");
        }
        std::vector<std::uint8_t> planes = picture(width, height, index);
        aom_image_t image;
        aom_img_wrap(&image, AOM_IMG_FMT_I444, width, height, 1, planes.data());
        must(aom_codec_encode(&context, &image, index, 1, 0), "encode");
        std::string frame;
        aom_codec_iter_t iterator = nullptr;
        while (const aom_codec_cx_pkt_t* packet = aom_codec_get_cx_data(&context, &iterator)) {
            if (packet->kind == AOM_CODEC_CX_FRAME_PKT)
                frame.append(static_cast<const char*>(packet->data.frame.buf), packet->data.frame.sz);
        }
        if (frame.empty()) fail("no frame came out");
        frames.push_back(std::move(frame));
    }
    aom_codec_destroy(&context);
    return frames;
}

/// Decodes the frames and fails unless each refreshes the slots meant, at the size meant.
void check(const std::vector<std::string>& frames, int width, int height, bool superres) {
    Dav1dSettings settings;
    dav1d_default_settings(&settings);
    settings.n_threads = 1;
    settings.max_frame_delay = 1;
    Dav1dContext* context = nullptr;
    if (dav1d_open(&context, &settings) < 0) fail("dav1d_open");
    for (std::size_t index = 0; index < frames.size(); ++index) {
        Dav1dData data{};
        std::memcpy(dav1d_data_create(&data, frames[index].size()), frames[index].data(), frames[index].size());
        Dav1dPicture picture{};
        int status = dav1d_send_data(context, &data);
        if (status < 0 && status != DAV1D_ERR(EAGAIN)) fail("dav1d_send_data");
        status = dav1d_get_picture(context, &picture);
        if (status < 0) fail("no picture of frame " + std::to_string(index));
        const Dav1dFrameHeader& header = *picture.frame_hdr;
        const int refreshed = index == 0 ? 0xFF : 1 << REFRESHED[index - 1];
        std::cout << "frame " << index << ": refreshes " << std::hex << header.refresh_frame_flags << std::dec
                  << ", coded " << header.width[0] << " wide of " << header.width[1] << "x" << header.height
                  << (picture.p.layout == DAV1D_PIXEL_LAYOUT_I444 ? ", 4:4:4" : ", not 4:4:4") << '\n';
        const bool halved = header.width[0] == (width + 1) / 2;
        if (header.refresh_frame_flags != refreshed || picture.p.layout != DAV1D_PIXEL_LAYOUT_I444 ||
            picture.p.bpc != 8 || header.width[1] != width || header.height != height || halved != superres) {
            fail("frame " + std::to_string(index) + " is not as meant");
        }
        dav1d_picture_unref(&picture);
        dav1d_data_unref(&data);
    }
    dav1d_close(&context);
}

}  // namespace

int main(int argc, char** argv) {
    const bool superres = argc == 5 && std::string(argv[4]) == "superres";
    if (argc != 4 && !superres) {
        std::cerr << "usage: av1_slots FOLDER WIDTH HEIGHT [superres]\n";
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    const int width = std::stoi(argv[2]), height = std::stoi(argv[3]);
    const std::vector<std::string> frames = encode(width, height, superres);
    check(frames, width, height, superres);
    for (std::size_t index = 0; index < frames.size(); ++index) {
        std::ofstream(folder / ("frame-" + std::to_string(index)), std::ios::binary) << frames[index];
    }
}

#include "platform/linux/screen/shared_image.h"

#include <sys/mman.h>

namespace platform::x11 {
namespace {

/// Whether the server's pixels are the bytes blue, green, red and one unused.
bool has_bgrx_pixels(const Connection& x) {
    const xcb_setup_t* setup = xcb_get_setup(x);
    const std::span formats(xcb_setup_pixmap_formats(setup), xcb_setup_pixmap_formats_length(setup));
    return x.screen().root_depth == 24 && setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST &&
           std::ranges::any_of(
               formats, [](const xcb_format_t& format) { return format.depth == 24 && format.bits_per_pixel == 32; });
}

}  // namespace

void SharedImage::Unmap::operator()(std::uint32_t* memory) const {
    munmap(memory, size);
}

Result<SharedImage> SharedImage::create(const Connection& x, const Rect& area) {
    if (!x.extension(xcb_shm_id)) return fail("The X server shares no memory");
    if (!has_bgrx_pixels(x)) return fail("The X screen is not in 24-bit colour");

    // A descriptor, unlike a System V segment, reaches only the server and goes away with its last user.
    const std::size_t size = sizeof(std::uint32_t) * area.width * area.height;
    rt::Fd file(memfd_create("screen", MFD_CLOEXEC));
    if (!file || ftruncate(file.get(), static_cast<off_t>(size)) != 0) return fail(rt::os_error());
    void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, file.get(), 0);
    if (mapped == MAP_FAILED) return fail(rt::os_error());
    Memory memory(static_cast<std::uint32_t*>(mapped), Unmap{size});

    const xcb_shm_seg_t segment = xcb_generate_id(x);
    TRY(x.check(xcb_shm_attach_fd_checked(x, segment, file.release(), false)));
    return SharedImage(area, segment, std::move(memory));
}

Result<> SharedImage::fetch_rows(const Connection& x, int first, int count) {
    constexpr std::uint32_t ALL_PLANES = ~0u;
    TRY(x.reply(xcb_shm_get_image_reply,
                xcb_shm_get_image(x, x.root(), area_.x, area_.y + first, area_.width, count, ALL_PLANES,
                                  XCB_IMAGE_FORMAT_Z_PIXMAP, segment_, first * stride())));
    return ok();
}

std::span<std::uint32_t> SharedImage::rows(int first, int count) const {
    const std::size_t width = area_.width;
    return {memory_.get() + first * width, count * width};
}

std::span<const std::uint8_t> SharedImage::bytes() const {
    return {reinterpret_cast<const std::uint8_t*>(memory_.get()), stride() * area_.height};
}

}  // namespace platform::x11

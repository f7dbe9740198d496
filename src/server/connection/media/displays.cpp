#include "server/connection/media/displays.h"

#include <utility>

#include "rt/blocking.h"
#include "server/video/display_service.h"

namespace kelvoran::server {
namespace {

const char* name_of(VideoSource source) {
    return source == VideoSource::Camera ? "Camera" : "Monitor";
}

/// Blocks.
Result<> list_displays(vadro::PeerInfo& info) {
    const auto displays = TRY(prask::Display::all());
    const auto list = display_service::update_sync_displays(displays);
    info.mutable_displays()->Add(list.begin(), list.end());
    // The main display is listed first, and is the one that a peer sees first.
    if (!list.empty()) *info.mutable_resolutions() = display_service::supported_resolutions(list.front().name());
    return ok();
}

bool is_index_below(std::int64_t index, std::size_t count) {
    return index >= 0 && std::cmp_less(index, count);
}

}  // namespace

Task<Result<>> Displays::describe(vadro::PeerInfo& info) {
    info.mutable_resolutions();
    if (source_ == VideoSource::Camera) co_return ok();
    CO_TRY(co_await rt::blocking([&info] { return list_displays(info); }));
    known_.emplace(info.displays().begin(), info.displays().end());
    show(0);
    co_return ok();
}

bool Displays::start() {
    if (known_) watch({current_}, CaptureChange::Add);
    return known_.has_value();
}

Task<> Displays::switch_display(const vadro::SwitchDisplay& request) {
    const std::int32_t wanted = request.display();
    if (std::cmp_equal(wanted, current_)) co_return co_await send_geometry(current_);
    if (const std::size_t count = source_count(); !is_index_below(wanted, count)) {
        LOG_WARN("Ignore switch to invalid {} index {}, available source count: {}", name_of(source_), wanted, count);
        co_return co_await send_geometry(current_);
    }
    // Newer controllers can show several displays, and say themselves which they have stopped showing.
    if (!context_.peer_is_at_least("1.2.4")) watch({current_}, CaptureChange::Remove);
    watch({static_cast<std::size_t>(wanted)}, CaptureChange::Add);
    show(wanted);

    if (request.width() != 0 && request.height() != 0) {
        vadro::Resolution resolution;
        resolution.set_width(request.width());
        resolution.set_height(request.height());
        co_await change_resolution(current_, resolution);
    }
    co_await send_geometry(current_);
}

void Displays::capture_displays(const vadro::CaptureDisplays& request) {
    if (!request.add().empty()) return watch(valid_indices(request.add()), CaptureChange::Add);
    if (!request.sub().empty()) return watch(valid_indices(request.sub()), CaptureChange::Remove);
    const std::set<std::size_t> wanted = valid_indices(request.set());
    // Displays that have all gone meanwhile: the request meant to show one, not to stop every picture.
    if (wanted.empty() && !request.set().empty()) return;
    watch(wanted, CaptureChange::Set);
}

Task<> Displays::send_geometry(std::int64_t display) {
    if (display < 0) co_return;
    const auto geometry = co_await rt::blocking(
        [&] { return display_service::make_display_changed_msg(display, std::nullopt, source_); });
    if (geometry) context_.send(*geometry);
}

Task<> Displays::change_resolution(std::int64_t display, const vadro::Resolution& resolution) {
    if (source_ == VideoSource::Camera || !context_.permissions.keyboard || display < 0) co_return;
    co_await rt::blocking(
        [&] { display_service::change_resolution(display, resolution.width(), resolution.height()); });
}

void Displays::on_displays_changed(const vadro::PeerInfo& info) {
    known_.emplace(info.displays().begin(), info.displays().end());
    show(current_);
}

std::optional<vadro::Message> Displays::on_cursor_moved(const vadro::CursorPosition& position) {
    if (context_.options.follow_remote_cursor) follow_cursor(position);
    const auto scaled = retina_.on_cursor_position(position);
    if (!scaled) return std::nullopt;
    vadro::Message message;
    *message.mutable_cursor_position() = *scaled;
    return message;
}

std::size_t Displays::source_count() const {
    return source_ == VideoSource::Camera ? 0 : display_service::get_sync_displays().size();
}

std::set<std::size_t> Displays::valid_indices(const google::protobuf::RepeatedField<std::int32_t>& indices) const {
    const std::size_t count = source_count();
    std::set<std::size_t> valid;
    std::size_t invalid = 0;
    for (const std::int32_t index : indices) {
        if (is_index_below(index, count)) {
            valid.insert(index);
        } else {
            ++invalid;
        }
    }
    if (invalid > 0)
        LOG_WARN("Ignore {} invalid {} indices, available source count: {}", invalid, name_of(source_), count);
    return valid;
}

void Displays::watch(const std::set<std::size_t>& indices, CaptureChange change) const {
    std::set<std::string> services;
    for (const std::size_t index : indices) {
        const std::string name = video_service::get_service_name(source_, index);
        if (change != CaptureChange::Remove) {
            context_.server->add_service_if_missing(name, [&] { return video_service::create(source_, index); });
        }
        services.insert(name);
    }
    context_.server->capture_displays(context_.inner, services, change);
}

void Displays::show(std::size_t index) {
    current_ = index;
    retina_.set_display(known_ && index < known_->size() ? &(*known_)[index] : nullptr);
}

void Displays::follow_cursor(const vadro::CursorPosition& position) {
    if (context_.server->count_video_subscriptions(context_.id()) > 1) return;
    const auto index = display_at(display_service::get_sync_displays(), position);
    if (!index || *index == current_) return;
    vadro::Misc misc;
    misc.set_follow_current_display(static_cast<std::int32_t>(*index));
    context_.send(std::move(misc));
}

}  // namespace kelvoran::server

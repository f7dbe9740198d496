// The host's quality control. From what the viewers ask for and what their links show, it derives the one frame rate
// and the one quality ratio that every video service and detail layer follows.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "rt/guarded.h"
#include "rt/prelude.h"
#include "server/video/qos/delay_controller.h"
#include "server/video/qos/transport_cap.h"
#include "server/video/qos/user_quality.h"

namespace kelvoran::server {

/// What is said of a connection that is not a user is ignored.
class VideoQoS {
public:
    explicit VideoQoS(Instant now = Clock::now()) : last_ratio_adjust_(now) {}

    // From the connections.

    /// `abr` says whether the ratio may adapt to the links; the newest user's value holds for all.
    void add_user(std::int32_t conn_id, bool abr, Instant now = Clock::now());
    /// With the last user everything returns to its initial state.
    void remove_user(std::int32_t conn_id, Instant now = Clock::now());

    /// Takes the two fields of the peer's options as they are. The latest choice of any user holds for all.
    void set_user_quality(std::int32_t conn_id, std::int32_t image_quality, std::int32_t custom_image_quality);
    /// These ignore a rate outside 1 to 120.
    void set_user_custom_fps(std::int32_t conn_id, std::int64_t fps);
    void user_auto_adjust_fps(std::int32_t conn_id, std::int64_t fps);
    void user_record(std::int32_t conn_id, bool recording);

    /// A delay probe came back after `delay_ms`.
    void user_network_delay(std::int32_t conn_id, std::uint32_t delay_ms, Instant now = Clock::now());
    /// A probe sent `elapsed` ago has still not come back.
    void user_probe_overdue(std::int32_t conn_id, Duration elapsed, Instant now = Clock::now());
    /// What the peer saw of our datagrams, and the rate at which we sent them.
    void user_transport_report(std::int32_t conn_id, std::uint32_t loss_permille, std::uint32_t kbps,
                               std::uint32_t sent_kbps);

    // From the video services, by name, and the detail layers.

    void add_display(const std::string& name) { displays_[name] = {}; }
    void drop_display(const std::string& name) { displays_.erase(name); }
    void set_can_change_quality(const std::string& name, bool can);
    void set_encoder_kbps(std::uint32_t kbps);
    void set_view_kbps(std::uint32_t kbps);
    void second_tick(const std::string& name, std::uint64_t sent_frames, Instant now = Clock::now());

    // The outcome.

    /// From 1 to 120.
    unsigned fps() const { return fps_; }
    Duration spf() const { return Duration(1s) / fps_; }
    /// The ratio to encode with now. Bit rates reported from here on are taken to follow from it.
    float ratio();
    std::uint32_t total_kbps() const { return encoder_kbps_ + view_kbps_; }
    bool any_user_recording() const;
    bool abr_usable() const;
    UserQuality latest_quality() const;

private:
    struct UserData {
        DelayController delay;
        TransportCap transport;
        std::optional<unsigned> custom_fps;
        std::optional<unsigned> auto_adjust_fps;
        UserQuality quality;
        std::uint64_t quality_serial = 0;  ///< Orders the users' choices; 0 for none.
        Instant joined;
        bool record = false;

        unsigned highest_fps() const;
    };

    struct DisplayData {
        std::uint64_t sent_frames = 0;  ///< Since the ratio was last adjusted.
        bool can_change_quality = false;
    };

    UserData* find_user(std::int32_t conn_id);
    void adjust_fps(Instant now);
    /// `dynamic` says that the screen is busy enough to show whether the link carries more.
    void adjust_ratio(bool dynamic, Instant now);
    void lower_ratio();
    void raise_ratio(std::uint32_t worst_delay_ms, bool dynamic);
    float within_bounds(float ratio) const;
    float floor_ratio() const;
    bool ratio_step_due(Instant now) const;
    void note_bitrate();

    std::map<std::int32_t, UserData> users_;
    std::map<std::string, DisplayData> displays_;
    std::uint64_t quality_choices_ = 0;
    bool abr_ = true;
    unsigned fps_ = 30;
    float ratio_ = UserQuality::BALANCED_RATIO;
    float applied_ratio_ = UserQuality::BALANCED_RATIO;
    Instant last_ratio_adjust_;
    std::uint32_t encoder_kbps_ = 0;
    std::uint32_t view_kbps_ = 0;
    float kbps_per_ratio_ = 0;
};

rt::Guarded<VideoQoS>& video_qos();

/// What the option "enable-abr" says, for `add_user`.
bool abr_enabled();

}  // namespace kelvoran::server

// Chooses one viewer's frame rate from the round trips of its delay probes. What counts is the excess over the path's
// own delay: that is a queue building up somewhere, whereas a long but empty path needs no restraint.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "rt/prelude.h"

namespace kelvoran::server {

/// A path's own delay: its lowest round trip, raised with care when the path itself seems to have grown longer.
class BaseDelay {
public:
    void add(std::uint32_t delay_ms);

    /// 0 before the first sample.
    std::uint32_t ms() const { return base_.value_or(0); }
    std::uint32_t excess(std::uint32_t delay_ms) const { return delay_ms - std::min(delay_ms, ms()); }

private:
    std::deque<std::uint32_t> window_;
    std::optional<std::uint32_t> base_;
};

class DelayController {
public:
    /// From this excess on, a report is bad.
    static constexpr std::uint32_t TROUBLE_MS = 150;
    static constexpr unsigned INITIAL_FPS = 15;
    static constexpr Duration OVERDUE_AFTER = 2s;

    struct Limits {
        unsigned highest_fps = 30;
        float quality = 0;             ///< The ratio chosen: a finer picture settles for fewer frames.
        bool reduce_possible = false;  ///< The bit rate can still give way, which it does before the frame rate.
    };

    /// Takes an answered probe, and tells whether it is time to lower the bit rate for this viewer.
    bool on_delay(std::uint32_t delay_ms, const Limits& limits);

    /// For a probe that has been unanswered for `elapsed`, which is more than `OVERDUE_AFTER`.
    void on_overdue(Duration elapsed, unsigned highest_fps);

    /// None until the first probe is answered or overdue.
    std::optional<unsigned> fps() const { return fps_; }

    /// Over the last two samples; `TROUBLE_MS` without any.
    std::uint32_t mean_excess() const;

    bool is_congested() const { return bad_count_ > 1 || overdue_count_ > 1; }

    /// What the quality ratio should be multiplied by while this viewer is congested.
    float reduction() const;

    /// The quality control has acted on this viewer's congestion, with or without room to lower the ratio.
    void on_ratio_step(bool lowered);

    /// The state after a probe of `delay_ms`, for the trace log.
    std::string describe(std::uint32_t delay_ms) const;

private:
    enum class SlowStart : std::uint8_t { Armed, HalfWay, Over };

    void add_sample(std::uint32_t delay_ms);
    unsigned current_fps(unsigned highest_fps) const { return fps_.value_or(std::min(highest_fps, INITIAL_FPS)); }

    /// The rate that the smoothed excess alone would call for. No cut goes below it.
    unsigned band_fps(unsigned current, std::uint32_t previous_excess, const Limits& limits);
    unsigned after_good_report(unsigned current, unsigned band);
    unsigned after_bad_report(unsigned current, unsigned band, std::uint32_t excess, bool reduce_possible);
    unsigned with_slow_start(unsigned current, unsigned proposed, std::uint32_t excess, unsigned highest_fps);
    void begin_trouble(unsigned current);

    std::deque<std::uint32_t> recent_;
    BaseDelay base_;
    std::optional<unsigned> fps_;
    SlowStart slow_start_ = SlowStart::Armed;

    std::optional<unsigned> ceiling_fps_;    ///< Where the trouble began, and so where to return to.
    std::optional<unsigned> ceiling_watch_;  ///< Reports since that return.
    std::optional<unsigned> braked_fps_;     ///< The rate when a probe went unanswered.
    bool was_braked_ = false;                ///< The last answer was to such a probe.
    std::optional<unsigned> reduced_;        ///< Bad reports since the bit rate gave way, up to two.

    unsigned calm_count_ = 0;
    unsigned steady_count_ = 0;
    unsigned good_count_ = 0;  ///< Since the last cut.
    unsigned bad_count_ = 0;   ///< In a row.
    unsigned bad_streak_ = 0;  ///< In a row, since the last cut.
    unsigned overdue_count_ = 0;
};

}  // namespace kelvoran::server

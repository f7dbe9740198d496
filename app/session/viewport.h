// Where the remote picture lies in its view: fitted, zoomed and panned. Arithmetic only.
#pragma once

#include <QRectF>

#include <optional>

namespace app {

class Viewport {
public:
    static constexpr double maxZoom = 6;

    void setBounds(QSizeF bounds);
    void setFrameSize(QSizeF size);

    double zoom() const { return zoom_; }
    QPointF middle() const { return {bounds_.width() / 2, bounds_.height() / 2}; }

    /// The picture at zoom 1, and at the current zoom. Empty until there is a frame.
    QRectF fitted() const;
    QRectF displayed() const;

    /// The frame position under a point of the view, or the nearest on the picture's edge.
    std::optional<QPointF> framePoint(QPointF point) const;

    /// What lies under `around` stays there, as far as the picture's edges allow.
    void setZoom(double zoom, QPointF around);

    /// Zooms so that one frame pixel covers one pixel of the screen.
    void zoomActualSize(double pixelRatio);

    void pan(QPointF distance);

    /// Pans a step toward an edge of the view if `pointer` is near one.
    void followEdges(QPointF pointer);

private:
    double pointsPerPixel() const { return fitted().width() * zoom_ / frame_.width(); }
    void clampCentre();

    QSizeF bounds_{0, 0};
    QSizeF frame_{0, 0};
    double zoom_ = 1;
    QPointF centre_;  ///< The frame position in the middle of the view.
};

}  // namespace app

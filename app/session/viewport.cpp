#include "app/session/viewport.h"

#include <algorithm>

namespace app {
namespace {

constexpr double EDGE_WIDTH = 24;
constexpr double EDGE_STEP = 14;

/// Along one axis: where a picture of `length` begins so that the given fraction of it is in the middle of the view.
double origin(double length, double view, double fraction) {
    if (length <= view) return (view - length) / 2;
    return std::clamp(view / 2 - length * fraction, view - length, 0.0);
}

double edgeStep(double position, double view) {
    if (position < EDGE_WIDTH) return EDGE_STEP;
    return position > view - EDGE_WIDTH ? -EDGE_STEP : 0;
}

}  // namespace

void Viewport::setBounds(QSizeF bounds) {
    bounds_ = bounds;
    clampCentre();
}

void Viewport::setFrameSize(QSizeF size) {
    frame_ = size;
    clampCentre();
}

QRectF Viewport::fitted() const {
    if (frame_.isEmpty()) return {};
    const QSizeF size = frame_.scaled(bounds_, Qt::KeepAspectRatio);
    return {middle() - QPointF(size.width(), size.height()) / 2, size};
}

QRectF Viewport::displayed() const {
    if (zoom_ <= 1 || fitted().isEmpty()) return fitted();
    const QSizeF size = fitted().size() * zoom_;
    return {QPointF(origin(size.width(), bounds_.width(), centre_.x() / frame_.width()),
                    origin(size.height(), bounds_.height(), centre_.y() / frame_.height())),
            size};
}

std::optional<QPointF> Viewport::framePoint(QPointF point) const {
    const QRectF picture = displayed();
    if (picture.isEmpty()) return std::nullopt;
    const QPointF offset = point - picture.topLeft();
    return QPointF(frame_.width() * std::clamp(offset.x(), 0.0, picture.width()) / picture.width(),
                   frame_.height() * std::clamp(offset.y(), 0.0, picture.height()) / picture.height());
}

void Viewport::setZoom(double zoom, QPointF around) {
    const auto anchor = framePoint(around);
    if (!anchor) return;
    zoom_ = std::clamp(zoom, 1.0, maxZoom);
    centre_ = *anchor - (around - middle()) / pointsPerPixel();
    clampCentre();
}

void Viewport::zoomActualSize(double pixelRatio) {
    if (!fitted().isEmpty()) setZoom(frame_.width() / pixelRatio / fitted().width(), middle());
}

void Viewport::pan(QPointF distance) {
    if (zoom_ <= 1 || fitted().isEmpty()) return;
    centre_ -= distance / pointsPerPixel();
    clampCentre();
}

void Viewport::followEdges(QPointF pointer) {
    pan({edgeStep(pointer.x(), bounds_.width()), edgeStep(pointer.y(), bounds_.height())});
}

// Otherwise panning against an edge would build up a distance that must be panned back before anything moves.
void Viewport::clampCentre() {
    if (zoom_ > 1) centre_ = framePoint(middle()).value_or(centre_);
}

}  // namespace app

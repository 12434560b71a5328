// The crop quad as the page editor's scene draws it: the look of the
// outline, the shading and the corner handles, and the corner ordering that
// every stored quad follows. The scene operations themselves are members of
// EditDialog (cropview.cpp).
#pragma once

#include <QColor>
#include <QPointF>
#include <QVector>

namespace cropview {

// Outline pen width and colours: green for a quad whose diagonals cross
// inside it, red otherwise.
constexpr int kOutlineWidth = 12;
inline QColor validColor() { return QColor(15, 219, 15, 230); }
inline QColor invalidColor() { return QColor("#ff0000"); }
// The shade over the image outside the quad.
inline QColor shadeColor() { return QColor(0, 0, 0, 155); }
// Corner handles are this picture drawn at three times its size.
constexpr const char* kHandlePixmap = ":/editdialog/coner.png";
constexpr double kHandleScale = 3.0;
// A right-button drag zooms only beyond this many scene units across or
// down.
constexpr double kMinZoomDrag = 50.0;
// The margin around all items when the view is fitted.
constexpr double kFitMargin = 30.0;

}  // namespace cropview

// Orders four corners as top-left, top-right, bottom-right, bottom-left
// (clockwise on screen): sorted by y, then the upper pair and the lower pair
// each by x. Any other number of points is left as it is.
void orderQuadCorners(QVector<QPointF>& points);

// The page editor's bridge to the document-boundary detector: the editor
// works with Qt polygons and file paths, the detector with BixImg images,
// Quad records and integer corner arrays. Every call decodes the file's first
// page again at full resolution; nothing is cached. GUI thread only. No
// function shows a message or throws: failures come back as false (or as the
// size the detector gave).
#pragma once

#include <QPolygonF>
#include <QSizeF>
#include <QString>
#include <array>
#include <cstdint>

#include "docquad.h"

// Constructs a detector in `storage` (room and alignment for one
// QuadDetector, provided and later destroyed by the caller) and sets its
// "Mode" to ["get_quad", "crop"]: quad search by tracks and analysis, plain
// crop, no report files, no refinement and no margin patching, so that the
// crop size is the bare quad size. Returns the detector.
QuadDetector* initAutoCrop(void* storage);

// Detects the document quad on the first page of the image file at `path`.
// Returns true and sets *quad to the four corners (image pixels, in the
// detector's order); false when the file cannot be read or the detector
// finds nothing (*quad is then empty). A null detector or quad gives false.
bool detectDocumentQuad(QuadDetector* detector, const QString& path, QPolygonF* quad);

// Straightens `quad` of the first page of `source` into an int(width) x
// int(height) image of the source's element type and channels and saves it
// as a one-page TIFF at `target` with the resolution dpiX x dpiY and the
// source file's compression and quality. A 1-bit page is straightened as
// 8-bit grey and packed back to 1 bit (values from 128 up are set), so its
// crop is a 1-bit page too. The output is cleared before the warp, so
// pixels the warp does not reach are 0, never left-over memory.
// The file is written beside `target` first and renamed over it only when
// the save succeeded, so a failure leaves an existing target as it was.
// Returns false for an unreadable source, a size below 1 x 1, a detector
// failure or a failed save.
bool cropDocumentImage(QuadDetector* detector, const QString& source, const QPolygonF& quad, double width,
                       double height, double dpiX, double dpiY, QString target);

// The output width and height (pixels, whole numbers) the detector chooses
// for `quad` with its own estimate of the side ratio; (0, 0) when it
// computes none.
QSizeF documentQuadSize(QuadDetector* detector, const QPolygonF& quad);

// The four corners in their order.
QPolygonF polygonFromQuad(const Quad& quad);
// The four points of a polygon of exactly 4 points; else all corners (0, 0).
Quad quadFromPolygon(const QPolygonF& polygon);
// x0, y0, ..., x3, y3, each truncated toward zero (99.9 -> 99, -0.5 -> 0).
std::array<int32_t, 8> quadToInts(const Quad& quad);

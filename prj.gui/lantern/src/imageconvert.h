// Where the program meets the image library: file sizes, resolutions and
// outlines, QImage and QIcon views of images, list thumbnails, turned page
// copies, and scanned bitmaps saved as TIFF. Paths reach the image library
// as 8-bit text in the local encoding; page 0 is always meant. Failures give
// an empty or null result (or false).
#pragma once

#include <QIcon>
#include <QImage>
#include <QPair>
#include <QPolygonF>
#include <QSize>
#include <QString>

#include "bix_image.h"
#include "global_memory.h"

// The first byte of the top image row of a packed bitmap (header, colour
// table, rows); null for a null header.
unsigned char* dibPixelData(BITMAPINFOHEADER* header);

// Saves the packed bitmap in `dib` as an uncompressed TIFF with `dpi` in both
// directions. Three-channel bitmaps are turned from blue-green-red into
// red-green-blue in place; one-bit bitmaps are written as 8-bit 0/255.
bool saveDibToFile(GmHandle dib, const QString& path, double dpi);

// A QImage over the image's pixels for 8-bit images with one, three or four
// channels (grey, RGB, RGBA) with top-down rows; the caller keeps the pixels
// alive while the QImage is used. Other layouts (grey with alpha, one-bit
// grey with set bits white, bottom-up rows) give an image with its own
// converted copy; other element types give a null image.
QImage qimageFromBixImg(const BixImg* img);

// An icon with its own copy of the image's pixels.
QIcon iconFromBixImg(const BixImg* img);

// The file's first page as a QImage that owns its pixels; null on failure.
QImage loadQImage(const QString& path);

// A width x height list card: a grey (200) frame of 5 pixels around a white
// inside, the page scaled to fit the inside (nearest neighbour), centred.
// Empty for an empty path, an unreadable file or pixels other than 8-bit.
QIcon loadThumbnailIcon(const QString& path, int width, int height);

// The same card as an image that owns its pixels; null where the icon would
// be empty. Unlike icons and pixmaps it may be made on any thread.
QImage loadThumbnailImage(const QString& path, int width, int height);

// Turns the file's first page by `quarters` quarter turns clockwise and
// writes the result to a new temporary file (the user's file is never
// written). Returns the new file's path, empty on failure.
QString rotateImageFile(const QString& path, int quarters);

// The corners (0, 0), (w, 0), (w, h), (0, h) of the first page; empty on
// failure.
QPolygonF imageFileQuad(const QString& path);

// The first page's size in pixels; 0 x 0 on failure.
QSize imageFileSize(const QString& path);

// The first page's x and y resolution in dpi, 200 for a file that records
// none; 0 and 0 on failure.
QPair<double, double> imageFileResolution(const QString& path);

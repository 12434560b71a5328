// The caller images of this process that a "biximg://" path may name. A job
// text comes from outside; an address in it is used only when the program
// that links the library registered that image (and its resolution record)
// first, so a made-up address is refused instead of dereferenced.
#ifndef QUIRE_IMAGE_REGISTRY_H
#define QUIRE_IMAGE_REGISTRY_H

namespace Quire {

// Adds the image with its record (which may be null); registering an image
// again replaces its record. False when image is null.
bool RegisterCallerImage(const void* image, const void* info);
// Removes the image; false when it was not registered.
bool UnregisterCallerImage(const void* image);
// True when image is registered and info is null or the record registered
// with it.
bool IsRegisteredCallerImage(const void* image, const void* info);

}  // namespace Quire

#endif

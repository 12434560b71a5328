// The scheme interface's common operations and the scheme registry.
#include "split_scheme.h"

#include <cstring>


// A new record owns no pixels: both images are zeroed, the rectangle is empty and the kind
// defaults to foreground.
SplitLayer::SplitLayer() : x(0), y(0), width(0), height(0), kind(SPLIT_LAYER_FOREGROUND) {
  std::memset(&mask, 0, sizeof mask);
  std::memset(&image, 0, sizeof image);
}

namespace sunder {

int ISplitScheme::GetOption(const char*, char*, int) { return SUNDER_E_UNSUPPORTED; }

int ISplitScheme::GetLayerCount() { return static_cast<int>(layers.size()); }

// The index is checked against the current size of the list. The copy shares the mask and image
// pixels, which stay valid only until the scheme clears its layers.
int ISplitScheme::GetLayer(SplitLayer* dst, int index) {
  if (dst == nullptr || index < 0 || index >= GetLayerCount()) return SUNDER_E_ARGUMENT;
  *dst = layers[static_cast<size_t>(index)];
  return SUNDER_OK;
}

int ISplitScheme::ClearLayers() { return ClearSplitLayers(&layers); }

// Records the caller never cleared are freed here, so deleting a scheme releases every layer image
// it still holds.
ISplitScheme::~ISplitScheme() { ClearSplitLayers(&layers); }

int ClearSplitLayers(std::vector<SplitLayer>* layers) {
  for (SplitLayer& layer : *layers) {
    ImgFree(&layer.mask);
    ImgFree(&layer.image);
    layer.x = layer.y = layer.width = layer.height = layer.kind = 0;
  }
  layers->clear();
  return SUNDER_OK;
}

std::map<std::string, SplitSchemeCreator>& SplitSchemeCreators() {
  // This is a function-local static, so the map exists before any registrar in another file writes
  // to it.
  static std::map<std::string, SplitSchemeCreator> creators;
  return creators;
}

std::map<std::string, SplitSchemeDestroyer>& SplitSchemeDestroyers() {
  static std::map<std::string, SplitSchemeDestroyer> destroyers;
  return destroyers;
}

// Deleting null is a no-op in C++.
void DestroySplitScheme(ISplitScheme* scheme) { delete scheme; }

SplitSchemeRegistrar::SplitSchemeRegistrar(const char* name, SplitSchemeCreator create,
                                           SplitSchemeDestroyer destroy) {
  // operator[] overwrites an earlier entry. If two registrars use the same name, the one
  // constructed last wins, which depends on the order of static initialisation.
  SplitSchemeCreators()[name] = create;
  SplitSchemeDestroyers()[name] = destroy;
}

}  // namespace sunder

// The C interface of the splitting library and the splitter handle.
#include <new>

#include "split_scheme.h"

// The handle and the C interface are built on the library's internals.
using namespace sunder;

namespace {

// Set and cleared only by the conversion library's start-up and shutdown,
// while nothing else runs, so it needs no lock.
bool initialized = false;

// Runs one call of the interface: nothing thrown leaves it, and memory that
// ran out is SUNDER_E_ALLOC.
template <typename Call>
int Guarded(Call call) {
  try {
    return call();
  } catch (const std::bad_alloc&) {
    return SUNDER_E_ALLOC;
  } catch (...) {
    return SUNDER_E_FAILURE;
  }
}

}  // namespace

Splitter::~Splitter() { ReleaseScheme(); }

int Splitter::SetOption(const char* name, const char* value) {
  if (name == nullptr || value == nullptr) return SUNDER_E_ARGUMENT;
  if (std::string(name) == "splitScheme") {
    if (*value == '\0') return ReleaseScheme();
    return SelectScheme(value);
  }
  if (scheme == nullptr) return SUNDER_E_ARGUMENT;
  return scheme->SetOption(name, value);
}

int Splitter::SelectScheme(const std::string& name) {
  if (scheme != nullptr && name == schemeName) return SUNDER_OK;
  auto creator = SplitSchemeCreators().find(name);
  if (creator == SplitSchemeCreators().end()) return SUNDER_E_ARGUMENT;
  ISplitScheme* made = creator->second();
  // The schemes are made with a new that answers null only when it cannot
  // get the memory.
  if (made == nullptr) return SUNDER_E_ALLOC;
  ReleaseScheme();
  scheme = made;
  schemeName = name;
  return SUNDER_OK;
}

int Splitter::ReleaseScheme() {
  if (!schemeName.empty()) {
    auto destroyer = SplitSchemeDestroyers().find(schemeName);
    if (destroyer != SplitSchemeDestroyers().end()) destroyer->second(scheme);
  }
  scheme = nullptr;
  schemeName.clear();
  return SUNDER_OK;
}

int Splitter::Split(const BixImg* page, double dpiX, double dpiY) {
  if (page == nullptr || page->pixels == nullptr) return SUNDER_E_ARGUMENT;
  if (scheme == nullptr) return SUNDER_E_STATE;
  return scheme->Split(page, dpiX, dpiY);
}

int Splitter::GetLayerCount() { return scheme ? scheme->GetLayerCount() : SUNDER_E_STATE; }

int Splitter::GetLayer(SplitLayer* dst, int index) {
  return scheme ? scheme->GetLayer(dst, index) : SUNDER_E_STATE;
}

int Splitter::ClearLayers() { return scheme ? scheme->ClearLayers() : SUNDER_E_STATE; }

extern "C" {

int SunderInitialize(void) {
  if (initialized) return SUNDER_E_STATE;
  initialized = true;
  return SUNDER_OK;
}

int SunderTerminate(void) {
  if (!initialized) return SUNDER_E_STATE;
  initialized = false;
  return SUNDER_OK;
}

int SunderCreateSplitter(Splitter** out) {
  if (!initialized) return SUNDER_E_STATE;
  if (out == nullptr) return SUNDER_E_ARGUMENT;
  Splitter* made = new (std::nothrow) Splitter;
  if (made == nullptr) return SUNDER_E_ALLOC;
  *out = made;
  return SUNDER_OK;
}

int SunderDestroySplitter(Splitter** handle) {
  if (!initialized) return SUNDER_E_STATE;
  if (handle == nullptr || *handle == nullptr) return SUNDER_E_FAILURE;
  delete *handle;
  *handle = nullptr;
  return SUNDER_OK;
}

int SunderSetOption(Splitter* splitter, const char* name, const char* value) {
  if (!initialized) return SUNDER_E_STATE;
  if (splitter == nullptr) return SUNDER_E_FAILURE;
  return Guarded([&] { return splitter->SetOption(name, value); });
}

int SunderSplit(Splitter* splitter, const BixImg* page, double dpiX, double dpiY) {
  if (!initialized) return SUNDER_E_STATE;
  if (splitter == nullptr) return SUNDER_E_FAILURE;
  return Guarded([&] { return splitter->Split(page, dpiX, dpiY); });
}

int SunderGetLayerCount(Splitter* splitter) {
  if (!initialized) return SUNDER_E_STATE;
  if (splitter == nullptr) return SUNDER_E_FAILURE;
  return Guarded([&] { return splitter->GetLayerCount(); });
}

int SunderGetLayer(Splitter* splitter, SplitLayer* dst, int index) {
  if (!initialized) return SUNDER_E_STATE;
  if (splitter == nullptr) return SUNDER_E_FAILURE;
  return Guarded([&] { return splitter->GetLayer(dst, index); });
}

int SunderClearLayers(Splitter* splitter) {
  if (!initialized) return SUNDER_E_STATE;
  if (splitter == nullptr) return SUNDER_E_FAILURE;
  return Guarded([&] { return splitter->ClearLayers(); });
}

}  // extern "C"

// The split scheme interface, the scheme registry and the splitter handle.
#ifndef SUNDER_SPLIT_SCHEME_H
#define SUNDER_SPLIT_SCHEME_H

#include <map>
#include <string>
#include <vector>

#include "sunder.h"

namespace sunder {

// Result codes of the splitting library (shared with the image library's).
enum SunderError {
  SUNDER_OK = 0,
  SUNDER_E_ARGUMENT = -1,
  SUNDER_E_ALLOC = -2,
  SUNDER_E_UNSUPPORTED = -3,
  SUNDER_E_FAILURE = -4,
  SUNDER_E_STATE = -7
};

// A way of splitting a page into layers. The scheme owns its layer records
// and the images inside them.
class ISplitScheme {
 public:
  virtual int SetOption(const char* name, const char* value) = 0;
  // No scheme reports its options back: always -3.
  virtual int GetOption(const char* name, char* buffer, int size);
  // Replaces the layer list by the layers of page.
  virtual int Split(const BixImg* page, double dpiX, double dpiY) = 0;
  virtual int GetLayerCount();
  // A shallow copy of one record: the pixels stay the scheme's.
  virtual int GetLayer(SplitLayer* dst, int index);
  virtual int ClearLayers();
  virtual ~ISplitScheme();

 protected:
  std::vector<SplitLayer> layers;
};

// Frees both images of every record and empties the list; always 0.
int ClearSplitLayers(std::vector<SplitLayer>* layers);

typedef ISplitScheme* (*SplitSchemeCreator)();
typedef void (*SplitSchemeDestroyer)(ISplitScheme*);

// Scheme registry by exact name. The maps are made on first use, so that the
// static registrars of every scheme's file can fill them whatever the order
// of static initialisation; afterwards they are only read.
std::map<std::string, SplitSchemeCreator>& SplitSchemeCreators();
std::map<std::string, SplitSchemeDestroyer>& SplitSchemeDestroyers();

// Deletes a scheme made by any creator; null is ignored.
void DestroySplitScheme(ISplitScheme* scheme);

// Enters one scheme into the registry when it is constructed (one static
// instance per scheme).
struct SplitSchemeRegistrar {
  SplitSchemeRegistrar(const char* name, SplitSchemeCreator create, SplitSchemeDestroyer destroy);
};

}  // namespace sunder

// The handle behind the C interface: the selected scheme and its name.
class Splitter {
 public:
  Splitter() = default;
  virtual ~Splitter();
  Splitter(const Splitter&) = delete;
  Splitter& operator=(const Splitter&) = delete;

  int SetOption(const char* name, const char* value);
  int SelectScheme(const std::string& name);
  int ReleaseScheme();
  int Split(const BixImg* page, double dpiX, double dpiY);
  int GetLayerCount();
  int GetLayer(SplitLayer* dst, int index);
  int ClearLayers();

 private:
  sunder::ISplitScheme* scheme = nullptr;  // owned; made and destroyed through the registry
  std::string schemeName;
};

#endif  // SUNDER_SPLIT_SCHEME_H

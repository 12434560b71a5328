// The detector's named image store.
#include "sub_system.h"

ImageStore::~ImageStore() { Clear(); }

// Replaces any entry of that name, freeing its pixels if it was owned, then stores the image
// struct (an empty one for null); owned decides whether Remove and Clear free it.
void ImageStore::Put(const std::string& name, const BixImg* image, bool owned) {
  Remove(name);
  Entry entry{};
  if (image) entry.image = *image;
  entry.owned = owned;
  entries.emplace(name, entry);
}

BixImg& ImageStore::Get(const std::string& name) {
  auto found = entries.find(name);
  // A miss creates an empty owned entry, so Get always returns a usable reference.
  if (found == entries.end()) found = entries.emplace(name, Entry{BixImg{}, true}).first;
  return found->second.image;
}

void ImageStore::Remove(const std::string& name) {
  auto found = entries.find(name);
  if (found == entries.end()) return;
  if (found->second.owned) ImgFree(&found->second.image);
  entries.erase(found);
}

void ImageStore::Clear() {
  for (auto& entry : entries)
    if (entry.second.owned) ImgFree(&entry.second.image);
  entries.clear();
}

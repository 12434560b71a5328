// A block of a scanned magazine page (scans/feyn.tif, 300 dpi) handed to jobs
// in memory, as a caller's image registered for as long as the block lives.
#ifndef QUIRE_TESTS_SCAN_BLOCK_H
#define QUIRE_TESTS_SCAN_BLOCK_H

#include <cstdio>
#include <string>

#include "bix_file.h"
#include "bix_ops.h"
#include "imgaccess.h"
#include "quire.h"

namespace jobtest {

class ScanBlock {
 public:
  // The block of width x height pixels whose top left corner is (x, y).
  ScanBlock(const std::string& page, int x, int y, int width, int height) : scan_(page, 0) {
    if (scan_.image() == nullptr || ImgViewRegion(&block_, scan_.image(), x, y, width, height, 1) != 0)
      return;
    std::snprintf(path_, sizeof(path_), "biximg://%p.%p.", static_cast<void*>(&block_),
                  static_cast<void*>(&info_));
    registered_ = QuireRegisterImage(&block_, &info_) == 0;
  }
  ~ScanBlock() {
    if (registered_) QuireUnregisterImage(&block_);
  }
  ScanBlock(const ScanBlock&) = delete;
  ScanBlock& operator=(const ScanBlock&) = delete;

  // False when the page could not be read or the block not registered.
  bool ready() const { return registered_; }
  // The "biximg://" path that names the block in a job.
  const char* path() const { return path_; }

 private:
  Quire::BixImgAccess scan_;
  BixImg block_ = {};
  ImgFileInfo info_ = {FILEFMT_AUTO, COMPRESS_NONE, 300.0f, 300.0f, 0};
  char path_[64] = "";
  bool registered_ = false;
};

}  // namespace jobtest

#endif

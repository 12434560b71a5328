// Scoped image owners and the union-find of the connected-component code.
#include <random>

#include "bix_image.h"

BixImgGuard::~BixImgGuard() {
  if (guarded) ImgFree(guarded);
}

imgGuard::~imgGuard() { ImgFree(&image); }

int DisjointSet::MakeSet() {
  const int label = static_cast<int>(parents.size());
  parents.push_back(label);
  return label;
}

int DisjointSet::Find(int label) {
  // Iterative form of the recursive find with full path compression: every
  // label on the path ends up pointing straight at the root.
  int root = label;
  while (parents[root] != root) root = parents[root];
  while (parents[label] != root) {
    const int next = parents[label];
    parents[label] = root;
    label = next;
  }
  return root;
}

namespace {
// One generator per thread: the C library's rand() is one locked state shared by
// all threads here, and the labelling code runs on every thread of a job.
int RandomBit() {
  thread_local std::mt19937 generator(std::random_device{}());
  return static_cast<int>(generator() & 1u);
}
}  // namespace

int DisjointSet::Unite(int a, int b) {
  const int ra = Find(a), rb = Find(b);
  if (ra == rb) return ra;
  if (RandomBit()) {
    parents[ra] = rb;
    return rb;
  }
  parents[rb] = ra;
  return ra;
}

int DisjointSet::LabelFromNeighbours(int left, int upLeft, int upper, int upRight) {
  // Left, upper-left and up touch each other, and up touches upper-right, so
  // those already share a tree: only the left group and upper-right can lie
  // in different trees, and only when up is paper.
  const int near = left ? left : upper ? upper : upLeft;
  if (upper) return near;
  if (near && upRight) return Unite(near, upRight);
  if (near || upRight) return near ? near : upRight;
  return MakeSet();
}

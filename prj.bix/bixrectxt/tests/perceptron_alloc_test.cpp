// The recogniser's network when an allocation fails: each allocation that a
// forward pass of the embedded model makes is failed in turn (the program
// is linked with the allocation-failure library, fail_alloc.c, which stands
// in front of malloc). Every pass either gives the output of a pass without
// a failure or throws std::bad_alloc, which the recogniser's C interface
// turns into REC_E_ALLOC; nothing is freed twice (glibc would end the
// program) and the network gives the same output afterwards.
#include <gtest/gtest.h>

#include <cstddef>
#include <new>
#include <random>
#include <vector>

#include "embedded_model.h"
#include "mlp.h"
#include "recognizer.pb.h"

extern "C" {
void lantern_fail_alloc_arm(long nth, size_t minimum);
long lantern_fail_alloc_disarm(void);
int lantern_fail_alloc_failed(void);
}

namespace {

TEST(ForwardAllocationSweep, EachFailedAllocationThrowsOrChangesNothing) {
  std::vector<char> bytes;
  bixrectxt::LoadEmbeddedModel(&bytes);
  pb::Recognizer model;
  ASSERT_TRUE(model.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())));
  Perceptron::Network network;
  ASSERT_EQ(0, network.Build(model, ""));
  ASSERT_GT(network.inputSize, 0);

  std::mt19937 random(7);
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  Perceptron::Vector input(network.inputSize);
  for (Eigen::Index i = 0; i < input.size(); ++i) input[i] = value(random);

  Perceptron::Vector expected;
  lantern_fail_alloc_arm(0, 0);
  ASSERT_EQ(0, network.Forward(input, &expected));
  const long count = lantern_fail_alloc_disarm();
  // The layers that change the vector's size allocate on the way.
  ASSERT_GE(count, 2) << "the allocation-failure library is not in front of malloc";

  int thrown = 0;
  for (long n = 1; n <= count; ++n) {
    // The output starts as a vector of another size, as a caller's would
    // after an earlier pass of another network.
    Perceptron::Vector output = Perceptron::Vector::Zero(3);
    int status = -100;
    bool threw = false;
    lantern_fail_alloc_arm(n, 0);
    try {
      status = network.Forward(input, &output);
    } catch (const std::bad_alloc&) {
      threw = true;
    }
    lantern_fail_alloc_disarm();
    ASSERT_TRUE(lantern_fail_alloc_failed()) << "allocation " << n << " was not reached";
    if (threw) {
      ++thrown;
    } else {
      ASSERT_EQ(0, status) << "allocation " << n;
      EXPECT_EQ(expected, output) << "allocation " << n;
    }
  }
  EXPECT_GT(thrown, 0);

  Perceptron::Vector again;
  ASSERT_EQ(0, network.Forward(input, &again));
  EXPECT_EQ(expected, again);
}

}  // namespace

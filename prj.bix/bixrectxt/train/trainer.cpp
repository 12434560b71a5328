// Trains the orientation recogniser (143 grey-value features -> 100 -> 50 -> 3
// classes, tanh, the last layer clamped at 0 at run time) on the samples of
// orient_sample_gen, and writes the model as base64 text in the layout the
// detector embeds.
//
//   orient_trainer --train FILE --val FILE [--test FILE] --out MODEL.b64
//                  [--epochs N] [--seed S] [--threads N] [--bias-shift C]
//
// Inputs are x = 255 v standardised per feature on the training set; the
// scaling is folded into the first layer at export, so the model reads the
// detector's raw v. The loss is the squared error of the tanh outputs against
// +0.8 for the true class and -0.8 for the others (moderate targets keep the
// outputs off the 1.0f plateau where ties arise). Adam, batch 128, Xavier
// initialisation, fixed seeds; the epoch that makes the fewest half-turn
// errors on the validation fonts is kept. Afterwards one constant is added to
// all three last-layer biases: the argmax stays, but fewer components end with
// every output clamped to 0. The final report evaluates the exported bytes
// through the detector's own network.
#include <Eigen/Core>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "mlp.h"
#include "orientation.h"
#include "recognizer.pb.h"
#include "sample_file.h"

namespace {

using orienttrain::kFeatureCount;
using orienttrain::SampleRecord;
using Mat = Eigen::MatrixXf;
using Vec = Eigen::VectorXf;

constexpr int kHidden1 = 100, kHidden2 = 50, kClasses = 3, kBatch = 128;
constexpr float kTarget = 0.8f;
constexpr std::size_t kModelBytes = 78559;

struct Net {
  Mat W[3];
  Vec b[3];
};

struct Adam {
  Mat mW[3], vW[3];
  Vec mb[3], vb[3];
  long step = 0;
};

float Tanh(float x) { return std::tanh(x); }

Mat Activate(const Mat& z) { return z.unaryExpr(&Tanh); }

// Standardised features of records, one column per record.
Mat Inputs(const std::vector<SampleRecord>& records, const std::vector<std::size_t>& idx, const Vec& mean,
           const Vec& invStd) {
  Mat x(kFeatureCount, static_cast<Eigen::Index>(idx.size()));
  for (std::size_t c = 0; c < idx.size(); ++c)
    for (int k = 0; k < kFeatureCount; ++k) x(k, c) = (255.0f * records[idx[c]].v[k] - mean[k]) * invStd[k];
  return x;
}

void Init(Net* net, std::mt19937_64& rng) {
  const int sizes[] = {kFeatureCount, kHidden1, kHidden2, kClasses};
  for (int l = 0; l < 3; ++l) {
    const float limit = std::sqrt(6.0f / (sizes[l] + sizes[l + 1]));
    std::uniform_real_distribution<float> u(-limit, limit);
    net->W[l].resize(sizes[l + 1], sizes[l]);
    for (Eigen::Index i = 0; i < net->W[l].size(); ++i) net->W[l].data()[i] = u(rng);
    net->b[l] = Vec::Zero(sizes[l + 1]);
  }
}

// One Adam step on a batch (columns of x, labels).
float TrainBatch(Net* net, Adam* opt, const Mat& x, const std::vector<int>& labels, float lr) {
  const Eigen::Index n = x.cols();
  Mat h1 = Activate((net->W[0] * x).colwise() + net->b[0]);
  Mat h2 = Activate((net->W[1] * h1).colwise() + net->b[1]);
  Mat o = Activate((net->W[2] * h2).colwise() + net->b[2]);
  Mat t = Mat::Constant(kClasses, n, -kTarget);
  for (Eigen::Index c = 0; c < n; ++c) t(labels[c], c) = kTarget;
  const Mat diff = o - t;
  const float loss = diff.squaredNorm() / n;
  Mat d3 = (2.0f / n) * diff.cwiseProduct((1.0f - o.array().square()).matrix());
  Mat d2 = (net->W[2].transpose() * d3).cwiseProduct((1.0f - h2.array().square()).matrix());
  Mat d1 = (net->W[1].transpose() * d2).cwiseProduct((1.0f - h1.array().square()).matrix());
  const Mat gW[3] = {d1 * x.transpose(), d2 * h1.transpose(), d3 * h2.transpose()};
  const Vec gb[3] = {d1.rowwise().sum(), d2.rowwise().sum(), d3.rowwise().sum()};
  ++opt->step;
  const float b1 = 0.9f, b2 = 0.999f, eps = 1e-8f;
  const float c1 = 1.0f - std::pow(b1, static_cast<float>(opt->step));
  const float c2 = 1.0f - std::pow(b2, static_cast<float>(opt->step));
  for (int l = 0; l < 3; ++l) {
    opt->mW[l] = b1 * opt->mW[l] + (1 - b1) * gW[l];
    opt->vW[l] = b2 * opt->vW[l] + (1 - b2) * gW[l].cwiseProduct(gW[l]);
    net->W[l].array() -= lr * (opt->mW[l].array() / c1) / ((opt->vW[l].array() / c2).sqrt() + eps);
    opt->mb[l] = b1 * opt->mb[l] + (1 - b1) * gb[l];
    opt->vb[l] = b2 * opt->vb[l] + (1 - b2) * gb[l].cwiseProduct(gb[l]);
    net->b[l].array() -= lr * (opt->mb[l].array() / c1) / ((opt->vb[l].array() / c2).sqrt() + eps);
  }
  return loss;
}

// Outputs (clamped at 0, as at run time) of the training network for every record.
Mat Outputs(const Net& net, const std::vector<SampleRecord>& records, const Vec& mean, const Vec& invStd) {
  Mat out(kClasses, static_cast<Eigen::Index>(records.size()));
  const std::size_t chunk = 8192;
  for (std::size_t start = 0; start < records.size(); start += chunk) {
    std::vector<std::size_t> idx(std::min(chunk, records.size() - start));
    std::iota(idx.begin(), idx.end(), start);
    const Mat x = Inputs(records, idx, mean, invStd);
    Mat o = Activate(
        (net.W[2] * Activate((net.W[1] * Activate((net.W[0] * x).colwise() + net.b[0])).colwise() + net.b[1]))
            .colwise() +
        net.b[2]);
    out.middleCols(static_cast<Eigen::Index>(start), o.cols()) = o.cwiseMax(0.0f);
  }
  return out;
}

struct Report {
  long text = 0, halfTurnWrong = 0, allZero = 0, ties = 0, total = 0;
  long confusion[3][3] = {};
  int pages = 0, pageErrors = 0, pages40 = 0, pageErrors40 = 0, pagesNoVote = 0;
  std::map<int, std::pair<int, int>> pageErrorsByDpi;  // dpi -> (pages, errors)
};

// Component and page figures from the clamped outputs: the page votes are the
// detector's (VoteClass, then the half turn when upside-down votes are not
// outnumbered); junk and quarter-turned records count only as components.
Report Evaluate(const std::vector<SampleRecord>& records, const Mat& out) {
  Report r;
  std::map<std::pair<int, int>, std::array<int, 3>> votes;  // (page, turn)
  std::map<std::pair<int, int>, int> dpiOf;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const SampleRecord& s = records[i];
    const float s0 = out(0, i), s1 = out(1, i), s2 = out(2, i);
    const int v = VoteClass(s0, s1, s2);
    ++r.total;
    ++r.confusion[s.label][v];
    r.allZero += s0 == 0 && s1 == 0 && s2 == 0;
    r.ties += (s0 == 1.0f) + (s1 == 1.0f) + (s2 == 1.0f) >= 2;
    if (s.label != 0) {
      ++r.text;
      r.halfTurnWrong += v == 3 - s.label;
    }
    if (s.turn == orienttrain::kTurnUpright || s.turn == orienttrain::kTurnHalf) {
      auto key = std::make_pair(s.page, static_cast<int>(s.turn));
      ++votes[key][v];
      dpiOf[key] = s.dpi;
    }
  }
  for (const auto& [key, v] : votes) {
    Orient o{0, 0};
    ApplyUpsideDownVotes(&o, v.data());
    const bool wrong = o.orientation != key.second;
    ++r.pages;
    r.pageErrors += wrong;
    r.pagesNoVote += v[1] + v[2] == 0;
    if (v[1] + v[2] >= 40) {
      ++r.pages40;
      r.pageErrors40 += wrong;
    }
    auto& byDpi = r.pageErrorsByDpi[dpiOf[key]];
    ++byDpi.first;
    byDpi.second += wrong;
  }
  return r;
}

void Print(const char* name, const Report& r) {
  std::printf(
      "%s: %ld components, half-turn errors %.2f%% of %ld text components, all-zero %.3f%%, ties %.3f%%\n",
      name, r.total, 100.0 * r.halfTurnWrong / std::max(1L, r.text), r.text,
      100.0 * r.allZero / std::max(1L, r.total), 100.0 * r.ties / std::max(1L, r.total));
  std::printf("  confusion (label -> vote 0/1/2): 0: %ld %ld %ld | 1: %ld %ld %ld | 2: %ld %ld %ld\n",
              r.confusion[0][0], r.confusion[0][1], r.confusion[0][2], r.confusion[1][0], r.confusion[1][1],
              r.confusion[1][2], r.confusion[2][0], r.confusion[2][1], r.confusion[2][2]);
  std::printf("  page orientations wrong: %d of %d (%d of %d with >= 40 votes; %d without votes)",
              r.pageErrors, r.pages, r.pageErrors40, r.pages40, r.pagesNoVote);
  for (const auto& [dpi, pe] : r.pageErrorsByDpi) std::printf("; %d dpi %d/%d", dpi, pe.second, pe.first);
  std::printf("\n");
}

// The trained network with the standardisation folded into the first layer,
// as a serialized recogniser model.
std::string Export(const Net& net, const Vec& mean, const Vec& invStd) {
  Mat w0 = net.W[0];
  Vec b0 = net.b[0];
  for (int k = 0; k < kFeatureCount; ++k) {
    b0 -= net.W[0].col(k) * (mean[k] * invStd[k]);
    w0.col(k) *= 255.0f * invStd[k];
  }
  pb::Recognizer model;
  auto* e = model.mutable_feature_extractor();
  e->set_type(pb::Recognizer_FeatureExtractor::FEATURE_GV);
  e->set_grid_size_x(11);
  e->set_grid_size_y(13);
  e->set_presmoothing_sigma_x(1.0f);
  e->set_presmoothing_sigma_y(1.0f);
  model.set_alphabet("012");
  const Mat* weights[3] = {&w0, &net.W[1], &net.W[2]};
  const Vec* biases[3] = {&b0, &net.b[1], &net.b[2]};
  for (int l = 0; l < 3; ++l) {
    auto* fc = model.add_layers();
    fc->set_name("fc" + std::to_string(l));
    fc->set_type(pb::Recognizer_NeuralNetworkLayer::LAYER_FULLY_CONNECTED);
    fc->mutable_matrix_size()->set_width(static_cast<int>(weights[l]->cols()));
    fc->mutable_matrix_size()->set_height(static_cast<int>(weights[l]->rows()));
    for (Eigen::Index i = 0; i < weights[l]->rows(); ++i)  // row after row, one row per output
      for (Eigen::Index j = 0; j < weights[l]->cols(); ++j) fc->add_weights((*weights[l])(i, j));
    for (Eigen::Index i = 0; i < biases[l]->size(); ++i) fc->add_biases((*biases[l])[i]);
    auto* act = model.add_layers();
    act->set_name("fc" + std::to_string(l) + "_neuron");
    act->set_type(pb::Recognizer_NeuralNetworkLayer::LAYER_NEURON);
    act->set_activation(l == 2 ? pb::Recognizer_NeuralNetworkLayer::ACT_TANH_NONNEGATIVE
                               : pb::Recognizer_NeuralNetworkLayer::ACT_TANH);
  }
  std::string bytes;
  if (!model.SerializeToString(&bytes)) return std::string();
  return bytes;
}

std::string Base64(const std::string& bytes) {
  static const char* const kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
  }
  if (i < bytes.size()) {
    const uint32_t v = (uint8_t(bytes[i]) << 16) | (i + 1 < bytes.size() ? uint8_t(bytes[i + 1]) << 8 : 0);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Outputs of the serialized model through the detector's own network, on raw v.
bool ProductOutputs(const std::string& bytes, const std::vector<SampleRecord>& records, Mat* out) {
  pb::Recognizer model;
  if (!model.ParseFromString(bytes)) return false;
  Perceptron::Network network;
  if (network.Build(model, "") != 0 || network.inputSize != kFeatureCount || network.outputSize != kClasses)
    return false;
  out->resize(kClasses, static_cast<Eigen::Index>(records.size()));
  Vec in(kFeatureCount), o;
  for (std::size_t i = 0; i < records.size(); ++i) {
    for (int k = 0; k < kFeatureCount; ++k) in[k] = records[i].v[k];
    if (network.Forward(in, &o) != 0) return false;
    out->col(static_cast<Eigen::Index>(i)) = o;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string trainPath, valPath, testPath, outPath;
  int epochs = 5, threads = 1;
  uint64_t seed = 31;
  float biasShift = 0.5f;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
    if (a == "--train")
      trainPath = next();
    else if (a == "--val")
      valPath = next();
    else if (a == "--test")
      testPath = next();
    else if (a == "--out")
      outPath = next();
    else if (a == "--epochs")
      epochs = std::atoi(next().c_str());
    else if (a == "--seed")
      seed = std::strtoull(next().c_str(), nullptr, 10);
    else if (a == "--threads")
      threads = std::atoi(next().c_str());
    else if (a == "--bias-shift")
      biasShift = std::strtof(next().c_str(), nullptr);
    else {
      std::fprintf(stderr, "unknown argument %s\n", a.c_str());
      return 2;
    }
  }
  if (trainPath.empty() || valPath.empty() || outPath.empty() || epochs < 1) {
    std::fprintf(stderr,
                 "usage: orient_trainer --train FILE --val FILE [--test FILE] --out MODEL.b64 [--epochs N] "
                 "[--seed S] [--threads N] [--bias-shift C]\n");
    return 2;
  }
  Eigen::setNbThreads(threads);
  std::vector<SampleRecord> train, val, test;
  if (!orienttrain::ReadSamples(trainPath, &train) || !orienttrain::ReadSamples(valPath, &val)) return 1;
  if (!testPath.empty() && !orienttrain::ReadSamples(testPath, &test)) return 1;
  if (train.empty() || val.empty()) {
    std::fprintf(stderr, "no samples\n");
    return 1;
  }

  // Per-feature mean and spread of x = 255 v over the training set.
  std::vector<double> sum(kFeatureCount, 0), sq(kFeatureCount, 0);
  for (const SampleRecord& s : train)
    for (int k = 0; k < kFeatureCount; ++k) {
      const double x = 255.0 * s.v[k];
      sum[k] += x;
      sq[k] += x * x;
    }
  Vec mean(kFeatureCount), invStd(kFeatureCount);
  for (int k = 0; k < kFeatureCount; ++k) {
    const double m = sum[k] / train.size();
    mean[k] = static_cast<float>(m);
    invStd[k] =
        static_cast<float>(1.0 / std::max(1e-3, std::sqrt(std::max(0.0, sq[k] / train.size() - m * m))));
  }

  std::mt19937_64 rng(seed);
  Net net;
  Init(&net, rng);
  Adam opt;
  for (int l = 0; l < 3; ++l) {
    opt.mW[l] = opt.vW[l] = Mat::Zero(net.W[l].rows(), net.W[l].cols());
    opt.mb[l] = opt.vb[l] = Vec::Zero(net.b[l].size());
  }
  Net best = net;
  long bestScore = -1;
  std::vector<std::size_t> order(train.size());
  std::iota(order.begin(), order.end(), 0);
  for (int epoch = 1; epoch <= epochs; ++epoch) {
    // Fisher-Yates with our own draws, so the order does not depend on the
    // standard library's shuffle.
    for (std::size_t i = order.size() - 1; i > 0; --i) std::swap(order[i], order[rng() % (i + 1)]);
    double loss = 0;
    long batches = 0;
    std::vector<int> labels;
    for (std::size_t start = 0; start + kBatch <= order.size(); start += kBatch) {
      std::vector<std::size_t> idx(order.begin() + start, order.begin() + start + kBatch);
      labels.resize(kBatch);
      for (int c = 0; c < kBatch; ++c) labels[c] = train[idx[c]].label;
      loss += TrainBatch(&net, &opt, Inputs(train, idx, mean, invStd), labels, 1e-3f);
      ++batches;
    }
    const Report r = Evaluate(val, Outputs(net, val, mean, invStd));
    std::printf("epoch %d: training loss %.4f\n", epoch, loss / std::max(1L, batches));
    Print("  validation", r);
    std::fflush(stdout);
    // Page errors weigh most; among equals, fewer half-turn component errors.
    const long score = r.pageErrors * 1000000L + r.halfTurnWrong;
    if (bestScore < 0 || score < bestScore) {
      bestScore = score;
      best = net;
    }
  }
  best.b[2].array() += biasShift;

  const std::string bytes = Export(best, mean, invStd);
  if (bytes.size() != kModelBytes) {
    std::fprintf(stderr, "the model has %zu bytes, not %zu\n", bytes.size(), kModelBytes);
    return 1;
  }
  for (const auto& [name, set] : {std::make_pair("validation", &val), std::make_pair("test", &test)}) {
    if (set->empty()) continue;
    Mat out;
    if (!ProductOutputs(bytes, *set, &out)) {
      std::fprintf(stderr, "the exported model does not run in the detector's network\n");
      return 1;
    }
    Print(name, Evaluate(*set, out.cwiseMax(0.0f)));
  }
  std::FILE* f = std::fopen(outPath.c_str(), "wb");
  if (!f) {
    std::fprintf(stderr, "cannot create %s\n", outPath.c_str());
    return 1;
  }
  const std::string text = Base64(bytes);
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  ok = std::fclose(f) == 0 && ok;
  if (!ok) {
    std::fprintf(stderr, "writing %s failed\n", outPath.c_str());
    return 1;
  }
  std::printf("wrote %s: %zu bytes of model, %zu characters\n", outPath.c_str(), bytes.size(), text.size());
  return 0;
}

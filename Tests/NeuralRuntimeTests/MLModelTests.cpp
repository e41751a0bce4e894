/*
 * Tests MLModel loading, prediction and compiling against bundles written by the test support and
 * computed by functions registered with FunctionBackend. SetUpTestSuite registers the named
 * functions once for the suite; each test writes a bundle naming one of them into its own
 * temporary folder, then loads it and predicts. The tests cover input and output checks against
 * the manifest, caller-supplied output backings including one that is the input itself, per-state
 * running sums, asynchronous and concurrent prediction, injected faults, manifests that cannot be
 * read, and compiling packages into temporary bundles with their links kept as links. The last
 * test checks that the shared backend registry refuses a second backend of an existing name.
 */
#include "Platform/NeuralRuntime/MLModel.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "Platform/NeuralRuntime/FunctionBackend.hpp"
#include "Platform/NeuralRuntime/MLDictionaryFeatureProvider.hpp"
#include "Platform/NeuralRuntime/MLModelError.hpp"
#include "Platform/NeuralRuntime/ModelManifest.hpp"
#include "Platform/NeuralRuntime/NeuralBackendRegistry.hpp"
#include "Platform/NeuralRuntime/TemporaryCompiledModel.hpp"
#include "Support/BundleBuilder.hpp"
#include "Support/ExpectError.hpp"
#include "Support/ScopedPermissionChecks.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace {

using namespace platform;

// Makes a float32 array of the shape and writes values by flat index. values may be shorter than
// the array or empty, which the tests use when only the shape or an error matters.
std::shared_ptr<MLMultiArray> floats(std::vector<std::int64_t> shape, std::vector<float> values) {
  auto array = MLMultiArray::make(std::move(shape), MLMultiArrayDataType::float32);
  for (std::size_t i = 0; i < values.size(); ++i) array->setValue(static_cast<std::int64_t>(i), values[i]);
  return array;
}

using testsupport::arrayFeature;

// A model "y = gain x x + bias" over a [1, n] input, and a stateful running sum.
class MLModelTest : public ::testing::Test {
 protected:
  // Runs once before the suite's tests, so each function is registered before any bundle naming it
  // is loaded; a bundle names its function by string, and loading an unregistered name fails, as
  // the "Nameless" case shows.
  static void SetUpTestSuite() {
    FunctionBackend::registerFunction("test.affine", [](const FunctionModelCall& call) {
      const auto x = call.input("x");
      // Missing parameters default to gain 1 and bias 0; with gain 2 and bias 1, x = 1, 2, 3 gives
      // 3, 5, 7.
      const double gain = call.parameter("gain", 1), bias = call.parameter("bias", 0);
      auto y = MLMultiArray::make(x->shape(), MLMultiArrayDataType::float32);
      for (std::int64_t i = 0; i < x->count(); ++i) y->setValue(i, gain * x->value(i) + bias);
      return std::map<std::string, MLFeatureValue>{{"y", MLFeatureValue(y)}};
    });
    FunctionBackend::registerFunction("test.inPlace", [](const FunctionModelCall& call) {
      // Writes straight into the caller's backing when there is one.
      const auto x = call.input("x");
      const auto backing = call.prediction.outputBackings.find("y");
      auto y = backing != call.prediction.outputBackings.end() ? backing->second
                                                                : MLMultiArray::make(x->shape(), MLMultiArrayDataType::float32);
      // Negation makes the sign tell the two functions apart: for x = 2, affine with its defaults
      // gives 2 and this one gives -2.
      for (std::int64_t i = 0; i < x->count(); ++i) y->setValue(i, -x->value(i));
      return std::map<std::string, MLFeatureValue>{{"y", MLFeatureValue(y)}};
    });
    FunctionBackend::registerFunction("test.reverseInPlace", [](const FunctionModelCall& call) {
      // y = x reversed, written element by element straight into the caller's backing when
      // there is one: a backing that is the input itself would read values already written.
      const auto x = call.input("x");
      const auto backing = call.prediction.outputBackings.find("y");
      auto y = backing != call.prediction.outputBackings.end() ? backing->second
                                                                : MLMultiArray::make(x->shape(), MLMultiArrayDataType::float32);
      const std::int64_t n = x->count();
      // Adding 1 shifts every value so that a run that reads and writes the same array without
      // copying produces a different answer from the expected one; the aliasing test traces the
      // numbers.
      for (std::int64_t i = 0; i < n; ++i) y->setValue(i, x->value(n - 1 - i) + 1);
      return std::map<std::string, MLFeatureValue>{{"y", MLFeatureValue(y)}};
    });
    FunctionBackend::registerFunction("test.runningSum", [](const FunctionModelCall& call) {
      const auto x = call.input("x");
      // The "sum" array lives in the state passed to prediction, not in the model, so each state
      // keeps its own total; each call adds x[0] and returns the new total.
      const auto sum = call.prediction.state->multiArray("sum");
      sum->setValue(0, sum->value(0) + x->value(0));
      auto y = MLMultiArray::make({1}, MLMultiArrayDataType::float32);
      y->setValue(0, sum->value(0));
      return std::map<std::string, MLFeatureValue>{{"y", MLFeatureValue(y)}};
    });
    FunctionBackend::registerFunction("test.wrongOutputs", [](const FunctionModelCall& call) {
      // Mode 0 returns no outputs, 1 returns the wrong width for a [1, 2] manifest, 2 returns an
      // int64 scalar instead of an array, and 3 returns the right array plus an undeclared
      // "extra"; each must be rejected.
      const auto mode = call.parameter("mode", 0);
      std::map<std::string, MLFeatureValue> outputs;
      if (mode == 1) outputs.emplace("y", MLFeatureValue(MLMultiArray::make({1, 3}, MLMultiArrayDataType::float32)));
      if (mode == 2) outputs.emplace("y", MLFeatureValue::withInt64(3));
      if (mode == 3) {
        outputs.emplace("y", MLFeatureValue(MLMultiArray::make({1, 2}, MLMultiArrayDataType::float32)));
        outputs.emplace("extra", MLFeatureValue::withDouble(1));
      }
      return outputs;
    });
  }

  // A double "<name>.mlmodelc" with input "x" and output "y" of the shape, computed by the
  // registered function.
  std::filesystem::path bundle(const std::string& name, const std::string& function,
                               std::map<std::string, double> parameters = {},
                               std::vector<MLFeatureDescription> states = {},
                               std::vector<std::int64_t> shape = {1, -1}) {
    // Input and output share the shape; a -1 dimension accepts any size, as the default {1, -1}
    // takes widths 1, 2, 3 and 256 in these tests, while a fixed {1, 4} refuses (1, 5).
    return testsupport::writeBundle(folder_.path(), name + ".mlmodelc", {arrayFeature("x", shape)},
                                    {arrayFeature("y", shape)}, function, std::move(parameters), std::move(states));
  }

  static MLDictionaryFeatureProvider input(std::shared_ptr<MLMultiArray> x) {
    return MLDictionaryFeatureProvider({{"x", MLFeatureValue(std::move(x))}});
  }

  // gtest makes a fresh fixture for each test, so bundles with the same name in different tests,
  // such as "Affine", never meet.
  testsupport::TemporaryDirectory folder_;
};

TEST_F(MLModelTest, PredictsThroughTheFunctionBackend) {
  MLModelConfiguration configuration;
  configuration.computeUnits = MLComputeUnits::cpuOnly;
  const auto model = MLModel::load(bundle("Affine", "test.affine", {{"gain", 2}, {"bias", 1}}), configuration);
  // The configuration given at load is the one the model reports back.
  EXPECT_EQ(model->configuration().computeUnits, MLComputeUnits::cpuOnly);
  EXPECT_EQ(model->modelDescription().inputDescriptionsByName.count("x"), 1u);

  // Gain 2 and bias 1 on 1, 2, 3 give 3, 5, 7; only elements 0 and 2 are checked.
  const auto output = model->prediction(input(floats({1, 3}, {1, 2, 3})));
  EXPECT_EQ(output->featureNames(), (std::set<std::string>{"y"}));
  const auto y = output->featureValue("y")->multiArrayValue();
  EXPECT_EQ(y->value(0), 3);
  EXPECT_EQ(y->value(2), 7);
  // Asking for a feature the output lacks gives an empty value, not an exception.
  EXPECT_FALSE(output->featureValue("z"));
}

TEST(MLComputeUnits, NamesEveryUnitAndAnUnknownValue) {
  EXPECT_EQ(name(MLComputeUnits::cpuOnly), "cpuOnly");
  EXPECT_EQ(name(MLComputeUnits::cpuAndGPU), "cpuAndGPU");
  EXPECT_EQ(name(MLComputeUnits::all), "all");
  EXPECT_EQ(name(MLComputeUnits::cpuAndNeuralEngine), "cpuAndNeuralEngine");
  // A value outside the enumeration is named with its number rather than failing.
  EXPECT_EQ(name(static_cast<MLComputeUnits>(7)), "unknown(7)");
}

TEST_F(MLModelTest, ChecksInputsAgainstTheManifest) {
  // A fixed {1, 4} shape here, so the width is checked as well as the rank.
  const auto model = MLModel::load(bundle("Affine", "test.affine", {}, {}, {1, 4}));
  // Every fault must be a featureType error; the message text tells which check fired.
  const auto fault = [&](const MLFeatureProvider& provider) -> std::string {
    const auto error = testsupport::expectError<MLModelError>([&] { model->prediction(provider); });
    if (!error) return "";
    EXPECT_EQ(error->code(), MLModelError::Code::featureType);
    return error->message();
  };
  EXPECT_NE(fault(MLDictionaryFeatureProvider({})).find("missing input feature \"x\""), std::string::npos);
  // The array has no values written, but its shape (1, 5) is all this case needs.
  EXPECT_NE(fault(input(floats({1, 5}, {}))).find("expects shape (1, 4), got (1, 5)"), std::string::npos);
  EXPECT_NE(fault(input(MLMultiArray::make({1, 4}, MLMultiArrayDataType::int32))).find("expects float32 elements, got int32"),
            std::string::npos);
  EXPECT_NE(fault(MLDictionaryFeatureProvider({{"x", MLFeatureValue::withString("no")}})).find("expects a multiArray value"),
            std::string::npos);
}

TEST_F(MLModelTest, WritesBoundOutputsIntoTheCallersArrays) {
  for (const char* function : {"test.affine", "test.inPlace"}) {
    const auto model = MLModel::load(bundle(function, function));
    // A padded caller array: the output lands in its logical elements.
    static float memory[32];
    std::fill(std::begin(memory), std::end(memory), 99.0f);
    auto backing = std::make_shared<MLMultiArray>(memory, std::vector<std::int64_t>{1, 3}, MLMultiArrayDataType::float32,
                                                  std::vector<std::int64_t>{16, 1}, nullptr);
    MLPredictionOptions options;
    options.outputBackings["y"] = backing;
    const auto output = model->prediction(input(floats({1, 3}, {1, 2, 3})), options);
    EXPECT_EQ(output->featureValue("y")->multiArrayValue(), backing) << function;
    // abs covers both functions: with x = 2, affine writes 2 and inPlace writes -2 at memory[1].
    EXPECT_EQ(std::abs(memory[1]), 2.0f) << function;
    EXPECT_EQ(memory[3], 99.0f) << "padding untouched";

    MLPredictionOptions wrong;
    wrong.outputBackings["z"] = backing;
    // A backing for a name that is not among the manifest's outputs makes the prediction throw.
    EXPECT_THROW(model->prediction(input(floats({1, 3}, {})), wrong), MLModelError);
  }
}

TEST_F(MLModelTest, AnOutputBoundToAnInputIsWrittenOnlyAfterTheInputsAreRead) {
  const auto model = MLModel::load(bundle("Reverse", "test.reverseInPlace"));
  // The recurrent-state pattern: the output is bound to the very array fed as input.
  const auto state = floats({1, 4}, {1, 2, 3, 4});
  MLPredictionOptions options;
  options.outputBackings["y"] = state;
  // The output backing is the very array passed as input "x".
  const auto output = model->prediction(input(state), options);
  EXPECT_EQ(output->featureValue("y")->multiArrayValue(), state);
  // From 1, 2, 3, 4, reversing and adding one gives 5, 4, 3, 2, that is 5 - i. Reading while
  // writing in place would give 5, 4, 5, 6, because elements 0 and 1 would already be overwritten
  // when elements 2 and 3 read them.
  for (std::int64_t i = 0; i < 4; ++i) EXPECT_EQ(state->value(i), 5 - i) << i;

  // A view sharing the input's memory counts as the same memory.
  const auto view = std::make_shared<MLMultiArray>(state->dataPointer(), std::vector<std::int64_t>{1, 4},
                                                   MLMultiArrayDataType::float32, std::vector<std::int64_t>{4, 1},
                                                   nullptr);
  options.outputBackings["y"] = view;
  model->prediction(input(state), options);
  // state now holds 5, 4, 3, 2, so reversing and adding one gives 3, 4, 5, 6, that is i + 3. This
  // holds only if a separate view over the same memory is treated like the input itself.
  for (std::int64_t i = 0; i < 4; ++i) EXPECT_EQ(state->value(i), i + 3) << i;
}

TEST_F(MLModelTest, RejectsOutputsThatBreakTheManifest) {
  // All four modes, including the empty output of mode 0, must fail with predictionFailed and a
  // message naming the bundle file; each mode gets its own bundle name so that this can be
  // checked.
  for (int mode : {0, 1, 2, 3}) {
    const auto model = MLModel::load(bundle("Wrong" + std::to_string(mode), "test.wrongOutputs",
                                            {{"mode", static_cast<double>(mode)}}, {}, {1, 2}));
    const auto error = testsupport::expectError<MLModelError>([&] { model->prediction(input(floats({1, 2}, {}))); });
    ASSERT_TRUE(error) << mode;
    EXPECT_EQ(error->code(), MLModelError::Code::predictionFailed) << mode;
    EXPECT_NE(error->message().find("Wrong" + std::to_string(mode) + ".mlmodelc"), std::string::npos);
  }
}

TEST_F(MLModelTest, StatefulModelsCarryTheirStateAcrossPredictions) {
  // The bundle declares one state feature, "sum" of shape {1}, and a {1} input and output.
  const auto model = MLModel::load(bundle("Sum", "test.runningSum", {}, {arrayFeature("sum", {1})}, {1}));
  const auto first = model->makeState();
  const auto second = model->makeState();
  // Three predictions on first add 1, 2 and 3 to its sum, leaving 6; second starts apart from it,
  // so adding 10 returns 10.
  for (float x : {1.0f, 2.0f, 3.0f}) model->prediction(input(floats({1}, {x})), *first);
  const auto output = model->prediction(input(floats({1}, {10})), *second);
  EXPECT_EQ(first->multiArray("sum")->value(0), 6);
  EXPECT_EQ(output->featureValue("y")->multiArrayValue()->value(0), 10);

  EXPECT_THROW(model->prediction(input(floats({1}, {1}))), MLModelError);  // state required
  const auto other = MLModel::load(bundle("Sum2", "test.runningSum", {}, {arrayFeature("sum", {1})}, {1}));
  EXPECT_THROW(other->prediction(input(floats({1}, {1})), *first), MLModelError);  // another model's state
  const auto stateless = MLModel::load(bundle("Plain", "test.affine"));
  // A model without state features cannot make a state.
  EXPECT_THROW(stateless->makeState(), MLModelError);
}

TEST_F(MLModelTest, PredictsAsynchronouslyAndConcurrently) {
  const auto model = MLModel::load(bundle("Affine", "test.affine", {{"gain", 3}}));
  // With gain 3, the input 2 must come back as 6 through the future.
  auto future = model->predictionAsync(std::make_shared<MLDictionaryFeatureProvider>(input(floats({1, 1}, {2}))));
  EXPECT_EQ(future.get()->featureValue("y")->multiArrayValue()->value(0), 6);

  std::atomic<int> correct{0};
  std::vector<std::thread> threads;
  // 8 threads each make 50 predictions and expect 3 × (t + i); all 400 must match, whatever the
  // interleaving.
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        const auto y = model->prediction(input(floats({1, 1}, {static_cast<float>(t + i)})));
        if (y->featureValue("y")->multiArrayValue()->value(0) == 3.0 * (t + i)) ++correct;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(correct.load(), 400);
}

TEST_F(MLModelTest, OneLoadedModelServesManyThreadsAtOnceAsItServesOne) {
  // Three models loaded once, predicted from eight threads started together: a plain model,
  // one writing into each thread's own output backing, and a stateful one with a state per
  // thread. Every answer equals the one a single thread gets for the same input.
  const auto affine = MLModel::load(bundle("Affine", "test.affine", {{"gain", 3}, {"bias", 1}}));
  const auto inPlace = MLModel::load(bundle("InPlace", "test.inPlace"));
  const auto sum = MLModel::load(bundle("Sum", "test.runningSum", {}, {arrayFeature("sum", {1})}, {1}));
  constexpr int threads = 8, rounds = 60, width = 256;
  const auto values = [](int thread, int round) {
    std::vector<float> x(width);
    // Values differ by thread and by round, so an answer crossing between threads or rounds would
    // change the result.
    for (int i = 0; i < width; ++i) x[static_cast<std::size_t>(i)] = static_cast<float>(thread * 1000 + round * 7 + i % 13);
    return x;
  };
  struct Answers {
    std::vector<std::vector<double>> affine, inPlace;
    double sum = 0;
  };
  const auto run = [&](int thread) {
    Answers answers;
    // Each run has its own output backing and its own state, so only the three loaded models are
    // shared among threads.
    auto backing = MLMultiArray::make({1, width}, MLMultiArrayDataType::float32);
    MLPredictionOptions options;
    options.outputBackings = {{"y", backing}};
    const auto state = sum->makeState();
    for (int round = 0; round < rounds; ++round) {
      const auto x = floats({1, width}, values(thread, round));
      const auto y = affine->prediction(input(x))->featureValue("y")->multiArrayValue();
      const auto z = inPlace->prediction(input(x), options)->featureValue("y")->multiArrayValue();
      std::vector<double> a, b;
      for (std::int64_t i = 0; i < width; ++i) {
        a.push_back(y->value(i));
        b.push_back(z->value(i));
      }
      answers.affine.push_back(std::move(a));
      answers.inPlace.push_back(std::move(b));
      // Only the last total is kept: after 60 rounds it is the sum of round + thread for rounds 0
      // to 59, that is 1770 + 60 × thread.
      answers.sum = sum->prediction(input(floats({1}, {static_cast<float>(round + thread)})), *state)
                        ->featureValue("y")
                        ->multiArrayValue()
                        ->value(0);
    }
    return answers;
  };

  std::vector<Answers> serial;
  // The serial runs, one thread at a time, give the reference answers.
  for (int thread = 0; thread < threads; ++thread) serial.push_back(run(thread));
  std::vector<Answers> concurrent(threads);
  std::atomic<int> ready{0};
  std::vector<std::thread> workers;
  for (int thread = 0; thread < threads; ++thread) {
    workers.emplace_back([&, thread] {
      // Each worker counts itself in and then yields until all eight have done so, so that their
      // predictions begin together.
      ++ready;
      while (ready.load() < threads) std::this_thread::yield();
      concurrent[static_cast<std::size_t>(thread)] = run(thread);
    });
  }
  for (auto& worker : workers) worker.join();
  for (int thread = 0; thread < threads; ++thread) {
    const auto& a = serial[static_cast<std::size_t>(thread)];
    const auto& b = concurrent[static_cast<std::size_t>(thread)];
    // Vectors of doubles compare exactly, so any difference from the serial run in any element of
    // any round fails.
    EXPECT_EQ(a.affine, b.affine) << thread;
    EXPECT_EQ(a.inPlace, b.inPlace) << thread;
    EXPECT_EQ(a.sum, b.sum) << thread;
  }
}

TEST_F(MLModelTest, InjectedFailuresAndBrokenBundles) {
  // Writes an affine bundle of width -1 whose support backend injects the given faults.
  const auto faulty = [&](const std::string& name, testsupport::InjectedFaults faults) {
    return testsupport::writeFaultyBundle(folder_.path(), name + ".mlmodelc", {arrayFeature("x", {1, -1})},
                                          {arrayFeature("y", {1, -1})}, "test.affine", std::move(faults));
  };
  const auto loadFails = faulty("Load", {.loadFailure = "disk on fire"});
  auto failure = testsupport::expectError<MLModelError>([&] { MLModel::load(loadFails); });
  ASSERT_TRUE(failure);
  // An injected load failure comes back with its text as the whole message.
  EXPECT_EQ(failure->message(), "disk on fire");

  // A manifest naming a function that was never registered is an invalidBundle error, and the
  // message names the function.
  failure = testsupport::expectError<MLModelError>([&] { MLModel::load(bundle("Nameless", "test.nobody")); });
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->code(), MLModelError::Code::invalidBundle);
  EXPECT_NE(failure->message().find("test.nobody"), std::string::npos);

  // A bundle folder that does not exist is an io error.
  failure = testsupport::expectError<MLModelError>([&] { MLModel::load(folder_.path() / "Absent.mlmodelc"); });
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->code(), MLModelError::Code::io);

  const auto graph =
      testsupport::writeBrokenBundle(folder_.path(), "Graph.mlmodelc", testsupport::BundleFault::unknownBackend);
  failure = testsupport::expectError<MLModelError>([&] { MLModel::load(graph); });
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->code(), MLModelError::Code::unknownBackend);
  // The message quotes the unknown backend's name and also "function", the name under which a
  // second backend is refused below.
  EXPECT_NE(failure->message().find("\"no-such-backend\""), std::string::npos);
  EXPECT_NE(failure->message().find("\"function\""), std::string::npos);

  // An injected prediction failure makes the very first prediction throw.
  const auto always = MLModel::load(faulty("Always", {.predictionFailure = "no"}));
  EXPECT_THROW(always->prediction(input(floats({1, 1}, {1}))), MLModelError);
  // failAfterPredictions 2: the first two predictions succeed (gain 1 on 1 gives 1), and the
  // third, made asynchronously here, throws from get.
  const auto later = MLModel::load(faulty("Later", {.failAfterPredictions = 2}));
  EXPECT_EQ(later->prediction(input(floats({1, 1}, {1})))->featureValue("y")->multiArrayValue()->value(0), 1);
  later->prediction(input(floats({1, 1}, {1})));
  auto async = later->predictionAsync(std::make_shared<MLDictionaryFeatureProvider>(input(floats({1, 1}, {1}))));
  EXPECT_THROW(async.get(), MLModelError);
}

TEST(FunctionBackendTest, TheProductsBackendKnowsNoInjectedFailures) {
  // Failure switches belong to the test support's own backend: the function backend ignores them.
  FunctionBackend::registerFunction("test.echo", [](const FunctionModelCall& call) {
    return std::map<std::string, MLFeatureValue>{{"y", MLFeatureValue(call.input("x"))}};
  });
  testsupport::TemporaryDirectory folder;
  ModelManifest manifest;
  manifest.backend = FunctionBackend::backendName;
  manifest.inputs = {arrayFeature("x", {1, -1})};
  manifest.outputs = {arrayFeature("y", {1, -1})};
  // Besides "function", the options carry the support backend's failure keys set to failing
  // values; the prediction must still succeed.
  manifest.optionsJSON =
      R"({"function":"test.echo","loadFailure":"x","predictionFailure":"y","failAfterPredictions":0})";
  manifest.write(folder.path() / "Echo.mlmodelc");
  const auto model = MLModel::load(folder.path() / "Echo.mlmodelc");
  EXPECT_NO_THROW(model->prediction(MLDictionaryFeatureProvider({{"x", MLFeatureValue(floats({1, 1}, {1}))}})));
}

TEST_F(MLModelTest, CheckingWhetherABackendRunsABundleLoadsNothingAndNamesTheBundle) {
  using testsupport::BundleFault;
  // A backend that fails while loading passes the check: only the manifest is read.
  EXPECT_NO_THROW(MLModel::checkRunnable(testsupport::writeFaultyBundle(
      folder_.path(), "Load.mlmodelc", {arrayFeature("x", {1, -1})}, {arrayFeature("y", {1, -1})}, "test.affine",
      {.loadFailure = "no"})));
  const struct {
    const char* name;
    std::filesystem::path bundle;
    MLModelError::Code code;
  } cases[] = {
      {"no manifest", testsupport::writeBrokenBundle(folder_.path(), "Foreign.mlmodelc", BundleFault::missingManifest),
       MLModelError::Code::unsupportedBundle},
      {"unknown backend", testsupport::writeBrokenBundle(folder_.path(), "Graph.mlmodelc", BundleFault::unknownBackend),
       MLModelError::Code::unknownBackend},
      {"malformed manifest",
       testsupport::writeBrokenBundle(folder_.path(), "Broken.mlmodelc", BundleFault::malformedManifest),
       MLModelError::Code::invalidBundle},
      {"no folder", folder_.path() / "Absent.mlmodelc", MLModelError::Code::io},
  };
  for (const auto& c : cases) {
    // Each bundle must fail the check with its code, and the message must contain the bundle's
    // path.
    const auto error = testsupport::expectError<MLModelError>([&] { MLModel::checkRunnable(c.bundle); });
    ASSERT_TRUE(error) << c.name;
    EXPECT_EQ(error->code(), c.code) << c.name;
    EXPECT_NE(error->message().find(c.bundle.string()), std::string::npos) << error->message();
    // Loading fails the same way.
    EXPECT_EQ(testsupport::expectError<MLModelError>([&] { MLModel::load(c.bundle); }, &MLModelError::code), c.code)
        << c.name;
  }
}

// Where it cannot be told whether a bundle holds a manifest, the manifest cannot be read, with
// the reason: never "holds no manifest", which would call a bundle of this runtime one built
// for another. Permissions are held also for root, who runs these tests.
TEST_F(MLModelTest, AManifestWhoseExistenceCannotBeToldIsUnreadableWithTheReason) {
  namespace fs = std::filesystem;
  const auto loopedManifest = folder_.path() / "LoopedManifest.mlmodelc";
  fs::create_directories(loopedManifest);
  // The manifest is a relative link to its own name, so resolving it loops.
  fs::create_symlink(ModelManifest::fileName, loopedManifest / ModelManifest::fileName);
  const auto loopedBundle = folder_.path() / "Looped.mlmodelc";
  // The bundle folder is itself a link to its own name.
  fs::create_symlink(loopedBundle.filename(), loopedBundle);
  // 300 characters is a name the system refuses as too long.
  const auto longName = folder_.path() / std::string(300, 'n');
  const auto locked = bundle("Locked", "test.affine");
  // With no permissions, the bundle's folder cannot be searched for its manifest.
  fs::permissions(locked, fs::perms::none);
  const struct {
    const char* name;
    fs::path bundle;
    std::errc reason;
  } rows[] = {
      {"the manifest a loop of links", loopedManifest, std::errc::too_many_symbolic_link_levels},
      {"the bundle a loop of links", loopedBundle, std::errc::too_many_symbolic_link_levels},
      {"a bundle name the system refuses", longName, std::errc::filename_too_long},
      {"a bundle that may not be searched", locked, std::errc::permission_denied},
  };
  // Held for the loop, so that the locked bundle is refused even when the tests run as root.
  const testsupport::ScopedPermissionChecks permissionChecks;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Every row must give this exact text: the manifest path, then the system's message for the
    // expected reason.
    const auto expected = "cannot read the model manifest " + (row.bundle / ModelManifest::fileName).string() + ": " +
                          std::make_error_code(row.reason).message();
    const auto loading = testsupport::expectError<MLModelError>([&] { MLModel::load(row.bundle); });
    const auto checking = testsupport::expectError<MLModelError>([&] { MLModel::checkRunnable(row.bundle); });
    // Loading and checking must fail in the same way, with code io and the same message.
    for (const auto& error : {loading, checking}) {
      EXPECT_EQ(error->code(), MLModelError::Code::io);
      EXPECT_EQ(error->message(), expected);
    }
  }
}

TEST_F(MLModelTest, CompilingChecksTheBundleAndGivesItsLoadableForm) {
  const auto good = bundle("Good", "test.affine");
  // A bundle that is already compiled compiles to its own path.
  EXPECT_EQ(MLModel::compileModel(good), good);
  EXPECT_NO_THROW(MLModel::load(MLModel::compileModel(good)));
  // A bundle whose backend fails while loading still compiles; the load fails again.
  const auto loadFails =
      testsupport::writeFaultyBundle(folder_.path(), "Load.mlmodelc", {arrayFeature("x", {1, -1})},
                                     {arrayFeature("y", {1, -1})}, "test.affine", {.loadFailure = "no"});
  // Compiling does not load the backend, so a load failure does not stop the compile.
  EXPECT_NO_THROW(MLModel::compileModel(loadFails));
  const auto codeOf = [](const std::filesystem::path& path) {
    return testsupport::expectError<MLModelError>([&] { MLModel::compileModel(path); }, &MLModelError::code);
  };
  EXPECT_EQ(codeOf(folder_.path() / "Absent.mlmodelc"), MLModelError::Code::io);
  using testsupport::BundleFault;
  EXPECT_EQ(codeOf(testsupport::writeBrokenBundle(folder_.path(), "Broken.mlmodelc", BundleFault::malformedManifest)),
            MLModelError::Code::invalidBundle);
  EXPECT_EQ(codeOf(testsupport::writeBrokenBundle(folder_.path(), "Graph.mlmodelc", BundleFault::unknownBackend)),
            MLModelError::Code::unknownBackend);
}

TEST_F(MLModelTest, APackageCompilesIntoATemporaryBundleAndStaysAsItWas) {
  const auto package = testsupport::writeBundle(folder_.path(), "Affine.mlpackage", {arrayFeature("x", {1, -1})},
                                                {arrayFeature("y", {1, -1})}, "test.affine", {{"gain", 3}});
  // A package compiles to an .mlmodelc of the same stem in another folder, and the package keeps
  // its manifest.
  const auto compiled = MLModel::compileModel(package);
  EXPECT_EQ(compiled.filename(), "Affine.mlmodelc");
  EXPECT_NE(compiled.parent_path(), folder_.path());
  EXPECT_TRUE(std::filesystem::is_regular_file(package / ModelManifest::fileName));
  const auto output = MLModel::load(compiled)->prediction(input(floats({1, 2}, {1, 2})));
  // The compiled copy keeps the package's gain of 3, so x = 2 gives 6.
  EXPECT_EQ(output->featureValue("y")->multiArrayValue()->value(1), 6);
  // Two compiles give two results: neither overwrites the other.
  const auto again = MLModel::compileModel(package);
  EXPECT_NE(again, compiled);
  // Compiled results are left for the caller, who removes each result's folder.
  for (const auto& result : {compiled, again}) std::filesystem::remove_all(result.parent_path());

  // A package that is not a model compiles to nothing, and leaves nothing behind.
  using testsupport::BundleFault;
  const auto broken = testsupport::writeBrokenBundle(folder_.path(), "Broken.mlpackage", BundleFault::malformedManifest);
  // A malformed package fails to compile as invalidBundle.
  EXPECT_EQ(testsupport::expectError<MLModelError>([&] { MLModel::compileModel(broken); }, &MLModelError::code),
            MLModelError::Code::invalidBundle);
}

TEST_F(MLModelTest, ATemporaryCompiledCopyGoesWithItsFolderAndACompiledBundleStays) {
  const auto package = testsupport::writeBundle(folder_.path(), "Affine.mlpackage", {arrayFeature("x", {1, -1})},
                                                {arrayFeature("y", {1, -1})}, "test.affine", {{"gain", 3}});
  std::filesystem::path copy;
  {
    // For a package, the path is a compiled copy, and when the object goes out of scope the copy
    // and its folder are removed while the package stays.
    const TemporaryCompiledModel compiled(package);
    copy = compiled.path();
    EXPECT_NE(copy, package);
    EXPECT_EQ(MLModel::load(copy)->prediction(input(floats({1, 2}, {1, 2})))->featureValue("y")->multiArrayValue()->value(1),
              6);
  }
  EXPECT_FALSE(std::filesystem::exists(copy));
  EXPECT_FALSE(std::filesystem::exists(copy.parent_path()));
  EXPECT_TRUE(std::filesystem::is_regular_file(package / ModelManifest::fileName));

  const auto bundle = testsupport::writeBundle(folder_.path(), "Affine.mlmodelc", {arrayFeature("x", {1, -1})},
                                               {arrayFeature("y", {1, -1})}, "test.affine", {{"gain", 3}});
  {
    const TemporaryCompiledModel compiled(bundle);
    // An already compiled bundle is used where it is and is not removed at the end of the scope.
    EXPECT_EQ(compiled.path(), bundle);
  }
  EXPECT_TRUE(std::filesystem::is_regular_file(bundle / ModelManifest::fileName));
}

TEST_F(MLModelTest, LinksInAPackageAreCompiledAsLinks) {
  const auto package = testsupport::writeBundle(folder_.path(), "Linked.mlpackage", {arrayFeature("x", {1, -1})},
                                                {arrayFeature("y", {1, -1})}, "test.affine", {{"gain", 3}});
  testsupport::TemporaryDirectory elsewhere;
  testsupport::writeFile(elsewhere.path() / "weights", "not the package's");
  // Followed, the first would copy the package into its own copy without end, the second the
  // whole file system and the third what lies outside the package.
  std::filesystem::create_directory_symlink("..", package / "up");
  std::filesystem::create_directory_symlink("/", package / "root");
  std::filesystem::create_directory_symlink(elsewhere.path(), package / "outside");
  // Each link must be copied as a link with its target unchanged, including the relative "..".
  const auto compiled = MLModel::compileModel(package);
  const std::pair<const char*, std::filesystem::path> links[] = {
      {"up", ".."}, {"root", "/"}, {"outside", elsewhere.path()}};
  for (const auto& [name, target] : links) {
    EXPECT_TRUE(std::filesystem::is_symlink(compiled / name)) << name;
    EXPECT_EQ(std::filesystem::read_symlink(compiled / name), target) << name;
  }
  // The links do not keep the compiled copy from loading and computing as the package does: gain 3
  // on 2 gives 6.
  const auto output = MLModel::load(compiled)->prediction(input(floats({1, 2}, {1, 2})));
  EXPECT_EQ(output->featureValue("y")->multiArrayValue()->value(1), 6);
  // The compiled copy's folder is removed by the test; the links are removed without their targets
  // being followed into.
  std::filesystem::remove_all(compiled.parent_path());
}

TEST(NeuralBackendRegistry, RefusesASecondBackendOfTheSameName) {
  class Duplicate : public NeuralBackend {
    // The name is that of the function backend already in the shared registry, which is what makes
    // adding this one a duplicate.
    std::string_view name() const override { return "function"; }
    std::unique_ptr<BackendModel> load(const std::filesystem::path&, const ModelManifest&,
                                       const MLModelConfiguration&) const override {
      return nullptr;
    }
  };
  EXPECT_THROW(NeuralBackendRegistry::shared().add(std::make_shared<Duplicate>()), MLModelError);
  const auto names = NeuralBackendRegistry::shared().names();
  // The refused backend must leave exactly one "function" entry in the registry.
  EXPECT_EQ(std::count(names.begin(), names.end(), "function"), 1);
}

}  // namespace

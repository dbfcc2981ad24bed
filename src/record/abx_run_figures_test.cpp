/*
 * Checks runFigures against designs at the limits of their parameters. Each case builds a run of
 * right and wrong answers and feeds it with its design. It expects the stated decision, every
 * power entry within [0, 1] and an ordered ci95. Two inputs without a usable design or trials list
 * must give no figures.
 */
#include "record/abx_run_figures.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

Json answers(std::size_t right, std::size_t wrong) {
  Json trials = Json::array();
  // The first `right` trials answer "A" to an X of "A" and count as correct; the rest answer "B".
  for (std::size_t i = 0; i < right + wrong; ++i) trials.push_back({{"x", "A"}, {"answer", i < right ? "A" : "B"}, {"ms", 1}});
  return trials;
}

// Designs at the edges of what the server accepts still give figures, each
// a probability where it should be one.
TEST(AbxRunFigures, DesignsAtTheEdgesGiveFigures) {
  struct Case {
    const char* name;
    Json design;
    std::size_t right, wrong;
    const char* decision;
  };
  // With 4 trials at alpha 1e-300, even 4 of 4 has a chance tail of 1/16, so that run is expected
  // to be not significant; 0 of 0 is expected to be exploratory.
  const Case cases[] = {
      {"the most trials, all right", {{"kind", "fixed"}, {"trials", 1000}, {"alpha", 0.05}}, 1000, 0, "significant"},
      {"the most trials, half right", {{"kind", "fixed"}, {"trials", 1000}, {"alpha", 0.5}}, 500, 500, "not significant"},
      {"an alpha no count reaches", {{"kind", "fixed"}, {"trials", 4}, {"alpha", 1e-300}}, 4, 0, "not significant"},
      {"p1 barely above chance",
       {{"kind", "sequential"}, {"max_trials", 50}, {"alpha", 0.05}, {"p1", 0.5000001}}, 50, 0, "significant"},
      {"p1 barely below certainty",
       {{"kind", "sequential"}, {"max_trials", 50}, {"alpha", 0.05}, {"p1", 0.9999999}}, 0, 1, "not significant"},
      {"a one-trial sequential design", {{"kind", "sequential"}, {"max_trials", 1}, {"alpha", 0.5}, {"p1", 0.7}}, 1, 0,
       "significant"},
      {"no trials", {{"kind", "sequential"}, {"max_trials", 32}, {"alpha", 0.05}, {"p1", 0.7}}, 0, 0, "exploratory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto figures = runFigures(Json{{"design", c.design}, {"trials", answers(c.right, c.wrong)}});
    ASSERT_TRUE(figures.has_value());
    EXPECT_EQ((*figures)["decision"], c.decision);
    for (const auto& entry : (*figures)["power"]) {
      EXPECT_GE(entry["power"].get<double>(), 0.0);
      EXPECT_LE(entry["power"].get<double>(), 1.0);
    }
    EXPECT_LE((*figures)["ci95"][0].get<double>(), (*figures)["ci95"][1].get<double>());
  }
  EXPECT_FALSE(runFigures(Json{{"trials", answers(1, 0)}})) << "no design and no target";
  // Here "trials" is a number rather than an array of trials.
  EXPECT_FALSE(runFigures(Json{{"design", {{"kind", "fixed"}, {"trials", 16}, {"alpha", 0.05}}}, {"trials", 3}}));
}

}  // namespace
}  // namespace qm

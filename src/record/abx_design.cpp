/*
 * Reads and writes an ABX design as JSON, and gives each design's power and mean trial count.
 * designFrom accepts exactly the member sets designJson writes, with extra members refused by
 * comparing the object's size, so a written design reads back. Sequential figures rebuild the
 * boundaries from the design on each call.
 */
#include "record/abx_design.h"

#include "record/abx_statistics.h"
#include "record/abx_trials.h"

namespace qm {

// The negative check comes before the unsigned conversion, so a value such as -1 is refused rather
// than read as a huge count.
std::optional<std::uint64_t> countMember(const Json& value, std::string_view name) {
  const Json* member = memberOf(value, name);
  if (member == nullptr || !member->is_number_integer() || *member < 0) return std::nullopt;
  return member->get<std::uint64_t>();
}

namespace {

// Accepts integer and floating JSON numbers alike, as double.
std::optional<double> numberMember(const Json& value, std::string_view name) {
  const Json* member = memberOf(value, name);
  if (member == nullptr || !member->is_number()) return std::nullopt;
  return member->get<double>();
}

Json countOrNull(const std::optional<std::uint64_t>& count) { return count ? Json(*count) : Json(nullptr); }

}  // namespace

std::optional<AbxDesign> designFrom(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  const Json* kind = memberOf(value, "kind");
  const auto alpha = numberMember(value, "alpha");
  // alpha must lie in (0, 0.5], and a missing "kind" is refused.
  if (kind == nullptr || !alpha || !(*alpha > 0 && *alpha <= 0.5)) return std::nullopt;
  AbxDesign design;
  design.alpha = *alpha;
  if (*kind == "fixed") {
    const auto trials = countMember(value, "trials");
    // Exactly "kind", "alpha" and "trials": any extra member refuses the design, and the count
    // must be between 1 and kMaxAbxTrials.
    if (value.size() != 3 || !trials || *trials < 1 || *trials > kMaxAbxTrials) return std::nullopt;
    design.trials = *trials;
    return design;
  }
  if (*kind != "sequential") return std::nullopt;
  const auto trials = countMember(value, "max_trials");
  const auto p1 = numberMember(value, "p1");
  const Json* method = memberOf(value, "method");
  // p1 must be strictly between 0.5 and 1.
  if (!trials || *trials < 1 || *trials > kMaxSequentialTrials || !p1 || !(*p1 > 0.5 && *p1 < 1)) return std::nullopt;
  // "method" may be absent (four members) or present with kSequentialMethod (five); designJson
  // always writes it.
  if (value.size() != (method ? 5u : 4u) || (method && *method != kSequentialMethod)) return std::nullopt;
  design.kind = AbxDesign::Kind::Sequential;
  design.trials = *trials;
  design.p1 = *p1;
  return design;
}

Json designJson(const AbxDesign& design) {
  if (design.kind == AbxDesign::Kind::Fixed)
    return Json{{"kind", "fixed"}, {"trials", design.trials}, {"alpha", design.alpha}};
  return Json{{"kind", "sequential"},
              {"max_trials", design.trials},
              {"alpha", design.alpha},
              {"p1", design.p1},
              {"method", kSequentialMethod}};
}

// One entry per look, with null where no count stops the run.
Json boundariesJson(const SequentialBoundaries& boundaries) {
  Json upper = Json::array(), lower = Json::array();
  for (const auto& count : boundaries.upper) upper.push_back(countOrNull(count));
  for (const auto& count : boundaries.lower) lower.push_back(countOrNull(count));
  return Json{{"upper", std::move(upper)}, {"lower", std::move(lower)}};
}

// The boundaries come from the design's own p1, while power is evaluated at the p1 passed in, so
// one design can be scored against several listeners.
double designPower(const AbxDesign& design, double p1) {
  if (design.kind == AbxDesign::Kind::Fixed) return fixedPower(design.trials, design.alpha, p1);
  return sequentialPower(sequentialBoundaries(design.trials, design.alpha, design.p1), p1);
}

double designMeanTrials(const AbxDesign& design, double p1) {
  // A fixed run always takes all its trials, whatever the listener.
  if (design.kind == AbxDesign::Kind::Fixed) return static_cast<double>(design.trials);
  return sequentialMeanTrials(sequentialBoundaries(design.trials, design.alpha, design.p1), p1);
}

// One entry per alternative, in the order of kPowerAlternatives.
Json powerJson(const AbxDesign& design) {
  Json power = Json::array();
  for (double p1 : kPowerAlternatives) power.push_back(Json{{"p1", p1}, {"power", designPower(design, p1)}});
  return power;
}

}  // namespace qm

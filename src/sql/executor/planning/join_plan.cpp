#include "sql/executor/planning/join_plan.h"

#include <algorithm>
#include <limits>

namespace brenvik::sql::executor::planning {

namespace {

// A source whose row count is not known is taken to hold this many rows.
constexpr double kUnknownRows = 1000;
// The share of a source's rows that a filter term is taken to keep: an
// equality with a constant, and any other term.
constexpr double kEqualityShare = 0.1;
constexpr double kOtherShare = 0.3;

class Planner {
 public:
  Planner(const std::vector<SourceInfo>& sources, const std::vector<ConditionInfo>& conditions)
      : sources_(sources), conditions_(conditions) {}

  JoinPlan Run() {
    reads_.resize(conditions_.size());
    for (size_t c = 0; c < conditions_.size(); ++c) {
      for (uint32_t pos : conditions_[c].reads) {
        const size_t s = SourceOf(pos);
        if (std::ranges::find(reads_[c], s) == reads_[c].end()) reads_[c].push_back(s);
      }
      std::ranges::sort(reads_[c]);
    }
    all_inner_ = std::ranges::all_of(sources_, [](const SourceInfo& s) {
      return s.kind == JoinKind::kInner;
    });
    Order();
    Place();
    return std::move(plan_);
  }

 private:
  size_t SourceOf(uint32_t pos) const {
    for (size_t s = sources_.size(); s-- > 0;) {
      if (pos >= sources_[s].first) return s;
    }
    return 0;
  }

  // The source's rows after the filter terms of WHERE and inner ONs that
  // read it alone (only used to order all-inner joins, where every such
  // term filters).
  double FilteredEstimate(size_t s) const {
    const SourceInfo& src = sources_[s];
    double est = src.rows.has_value() ? static_cast<double>(*src.rows) : kUnknownRows;
    for (size_t c = 0; c < conditions_.size(); ++c) {
      if (reads_[c].size() != 1 || reads_[c][0] != s) continue;
      const ConditionInfo& cond = conditions_[c];
      if (cond.pinned.has_value()) {
        const uint32_t col = *cond.pinned - src.first;
        if (col < src.unique.size() && src.unique[col]) {
          est = std::min(est, 1.0);
        } else {
          est *= kEqualityShare;
        }
      } else {
        est *= kOtherShare;
      }
    }
    return std::max(est, 1.0);
  }

  // Whether an equality of WHERE or an inner ON links `s` to a source
  // already joined.
  bool Linked(size_t s, const std::vector<bool>& joined) const {
    for (size_t c = 0; c < conditions_.size(); ++c) {
      if (!conditions_[c].equality.has_value() || reads_[c].size() != 2) continue;
      const size_t a = reads_[c][0];
      const size_t b = reads_[c][1];
      if ((a == s && joined[b]) || (b == s && joined[a])) return true;
    }
    return false;
  }

  // With inner joins only: the source with the fewest rows after its own
  // filters first, then each time the smallest source that an equality
  // links to the sources joined so far (so its rows are found by key
  // rather than multiplied), the smallest of all when none is linked.
  // Otherwise FROM order.
  void Order() {
    const size_t n = sources_.size();
    std::vector<double> est(n);
    for (size_t s = 0; s < n; ++s) est[s] = FilteredEstimate(s);
    order_.clear();
    if (!all_inner_) {
      for (size_t s = 0; s < n; ++s) order_.push_back(s);
    } else {
      std::vector<bool> joined(n, false);
      for (size_t k = 0; k < n; ++k) {
        size_t best = n;
        bool best_linked = false;
        for (size_t s = 0; s < n; ++s) {
          if (joined[s]) continue;
          const bool linked = k > 0 && Linked(s, joined);
          if (best == n || (linked && !best_linked) ||
              (linked == best_linked && est[s] < est[best])) {
            best = s;
            best_linked = linked;
          }
        }
        joined[best] = true;
        order_.push_back(best);
      }
    }
    step_of_.assign(n, 0);
    for (size_t k = 0; k < n; ++k) step_of_[order_[k]] = k;
    plan_.steps.resize(n);
    double total = 1;
    for (size_t k = 0; k < n; ++k) {
      JoinPlanStep& step = plan_.steps[k];
      step.source = order_[k];
      step.kind = k == 0 ? JoinKind::kInner : sources_[order_[k]].kind;
      if (k == 0) {
        total = est[order_[k]];
      } else {
        std::vector<bool> joined(n, false);
        for (size_t j = 0; j < k; ++j) joined[order_[j]] = true;
        total = Linked(order_[k], joined) ? std::max(total, est[order_[k]]) : total * est[order_[k]];
      }
      step.estimate = total;
    }
    for (size_t k = 0; k < n; ++k) {
      const size_t item = sources_[order_[k]].item;
      plan_.steps[k].item_first =
          k > 0 && sources_[order_[k - 1]].item == item ? plan_.steps[k - 1].item_first : k;
    }
    // A source is padded with NULLs by the LEFT JOIN that brings it in and
    // by every RIGHT JOIN after it in its FROM item.
    padded_.assign(n, false);
    padded_by_.assign(n, 0);
    for (size_t k = 1; k < n; ++k) {
      if (plan_.steps[k].kind == JoinKind::kLeft) padded_[order_[k]] = true;
      if (plan_.steps[k].kind == JoinKind::kRight) {
        for (size_t j = plan_.steps[k].item_first; j < k; ++j) {
          padded_[order_[j]] = true;
          padded_by_[order_[j]] = std::max(padded_by_[order_[j]], k);
        }
      }
    }
    for (size_t k = 0; k < n; ++k) plan_.steps[k].where_filters = !padded_[order_[k]];
  }

  // The last RIGHT JOIN step at or before `step` that pads one of
  // `reads` (0 when none).
  size_t RightBoundary(size_t step, const std::vector<size_t>& reads) const {
    size_t out = 0;
    for (size_t s : reads) {
      if (padded_by_[s] <= step) out = std::max(out, padded_by_[s]);
    }
    return out;
  }

  // Uses the equality of condition `c` as a key of step `k` when it links
  // that step's source with an earlier one.
  void AddKey(size_t c, size_t k) {
    const auto& eq = conditions_[c].equality;
    if (!eq.has_value()) return;
    const size_t inner_source = plan_.steps[k].source;
    const size_t a = SourceOf(eq->first);
    const size_t b = SourceOf(eq->second);
    if (a == inner_source && b != inner_source && step_of_[b] < k) {
      plan_.steps[k].keys.push_back({eq->second, eq->first});
    } else if (b == inner_source && a != inner_source && step_of_[a] < k) {
      plan_.steps[k].keys.push_back({eq->first, eq->second});
    }
  }

  void Place() {
    const size_t n = sources_.size();
    for (size_t c = 0; c < conditions_.size(); ++c) {
      const ConditionInfo& cond = conditions_[c];
      const std::vector<size_t>& reads = reads_[c];
      size_t latest = 0;
      for (size_t s : reads) latest = std::max(latest, step_of_[s]);
      if (cond.on_of.has_value() && *cond.on_of < n && *cond.on_of > 0 &&
          sources_[*cond.on_of].kind != JoinKind::kInner) {
        // A term of an outer join's ON: it decides the matches of that join.
        const size_t k = step_of_[*cond.on_of];
        if (latest > k) {
          // It reads a source joined later (not valid SQL for an ON; kept
          // correct by checking it after that source).
          plan_.steps[std::max(latest, k)].after.push_back(c);
          continue;
        }
        JoinPlanStep& step = plan_.steps[k];
        if (step.kind == JoinKind::kLeft && reads.size() == 1 && reads[0] == step.source) {
          step.filters.push_back(c);
        } else {
          step.match.push_back(c);
          AddKey(c, k);
        }
        continue;
      }
      const size_t home = cond.on_of.has_value() && *cond.on_of < n ? step_of_[*cond.on_of] : n - 1;
      const size_t at = std::max(latest, RightBoundary(std::max(home, latest), reads));
      JoinPlanStep& step = plan_.steps[at];
      if (reads.size() == 1 && step_of_[reads[0]] == at && !padded_[reads[0]]) {
        step.filters.push_back(c);
        continue;
      }
      step.after.push_back(c);
      if (step.kind == JoinKind::kInner && at > 0) AddKey(c, at);
    }
  }

  const std::vector<SourceInfo>& sources_;
  const std::vector<ConditionInfo>& conditions_;
  std::vector<std::vector<size_t>> reads_;  // per condition: the sources it reads
  bool all_inner_ = true;
  std::vector<size_t> order_;    // sources in join order
  std::vector<size_t> step_of_;  // per source: its step
  std::vector<bool> padded_;     // per source
  std::vector<size_t> padded_by_;  // per source: the last RIGHT JOIN step that pads it, or 0
  JoinPlan plan_;
};

}  // namespace

JoinPlan PlanJoins(const std::vector<SourceInfo>& sources,
                   const std::vector<ConditionInfo>& conditions) {
  if (sources.empty()) return {};
  Planner planner(sources, conditions);
  return planner.Run();
}

}  // namespace brenvik::sql::executor::planning

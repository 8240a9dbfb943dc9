// The join planner: the order the sources are joined in and where each
// condition runs. The executor's answers for the same shapes are checked
// against the reference server in tests/sql/complex/join_order.test; here
// the plans themselves, whose mistakes would show only as slowness or, for
// outer joins, as rows filtered before their padding.
#include "sql/executor/planning/join_plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace brenvik::sql::executor::planning {
namespace {

// Sources of three columns each, `rows` rows, column 0 unique.
std::vector<SourceInfo> Sources(std::vector<uint64_t> rows, std::vector<JoinKind> kinds = {},
                                std::vector<size_t> items = {}) {
  std::vector<SourceInfo> out;
  for (size_t i = 0; i < rows.size(); ++i) {
    SourceInfo s;
    s.first = static_cast<uint32_t>(3 * i);
    s.width = 3;
    s.rows = rows[i];
    s.kind = i < kinds.size() ? kinds[i] : JoinKind::kInner;
    s.item = i < items.size() ? items[i] : 0;
    s.unique = {true, false, false};
    out.push_back(s);
  }
  return out;
}

uint32_t Pos(size_t source, uint32_t column) { return static_cast<uint32_t>(3 * source) + column; }

ConditionInfo Pin(size_t source, uint32_t column, std::optional<size_t> on_of = std::nullopt) {
  ConditionInfo c;
  c.on_of = on_of;
  c.reads = {Pos(source, column)};
  c.pinned = Pos(source, column);
  return c;
}

ConditionInfo Equal(size_t a, uint32_t ca, size_t b, uint32_t cb,
                    std::optional<size_t> on_of = std::nullopt) {
  ConditionInfo c;
  c.on_of = on_of;
  c.reads = {Pos(a, ca), Pos(b, cb)};
  std::ranges::sort(c.reads);
  c.equality = std::pair{Pos(a, ca), Pos(b, cb)};
  return c;
}

ConditionInfo Reads(std::vector<uint32_t> positions, std::optional<size_t> on_of = std::nullopt) {
  ConditionInfo c;
  c.on_of = on_of;
  c.reads = std::move(positions);
  return c;
}

// Where condition `c` was placed: its step and list.
struct Placed {
  size_t step = 0;
  char where = '?';  // 'f' filter, 'm' match, 'a' after
};

std::optional<Placed> Find(const JoinPlan& plan, size_t c) {
  for (size_t k = 0; k < plan.steps.size(); ++k) {
    const JoinPlanStep& s = plan.steps[k];
    if (std::ranges::count(s.filters, c) != 0) return Placed{k, 'f'};
    if (std::ranges::count(s.match, c) != 0) return Placed{k, 'm'};
    if (std::ranges::count(s.after, c) != 0) return Placed{k, 'a'};
  }
  return std::nullopt;
}

size_t StepOf(const JoinPlan& plan, size_t source) {
  for (size_t k = 0; k < plan.steps.size(); ++k) {
    if (plan.steps[k].source == source) return k;
  }
  return plan.steps.size();
}

// Every condition is placed exactly once.
void ExpectEachPlacedOnce(const JoinPlan& plan, size_t conditions) {
  std::vector<int> seen(conditions, 0);
  for (const JoinPlanStep& s : plan.steps) {
    for (const auto* list : {&s.filters, &s.match, &s.after}) {
      for (size_t c : *list) ++seen[c];
    }
  }
  for (size_t c = 0; c < conditions; ++c) EXPECT_EQ(seen[c], 1) << "condition " << c;
}

TEST(JoinPlanTest, PinnedInnerJoinsFilterEverySourceBeforeJoining) {
  // FROM t0, ..., t5 WHERE a0 = 0 AND ... AND a5 = 5
  std::vector<ConditionInfo> conds;
  for (size_t s = 0; s < 6; ++s) conds.push_back(Pin(s, 0));
  JoinPlan plan = PlanJoins(Sources({20, 20, 20, 20, 20, 20}), conds);
  ASSERT_EQ(plan.steps.size(), 6u);
  ExpectEachPlacedOnce(plan, conds.size());
  for (size_t s = 0; s < 6; ++s) {
    auto p = Find(plan, s);
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->where, 'f');
    EXPECT_EQ(plan.steps[p->step].source, s);
    EXPECT_TRUE(plan.steps[p->step].where_filters);
  }
  EXPECT_LE(plan.steps.back().estimate, 1.0);
}

TEST(JoinPlanTest, InnerJoinsStartSmallAndFollowTheEqualities) {
  // FROM big, mid, small WHERE big.b = mid.a AND mid.b = small.a AND small.c > 5
  std::vector<ConditionInfo> conds = {Equal(0, 1, 1, 0), Equal(1, 1, 2, 0), Reads({Pos(2, 2)})};
  JoinPlan plan = PlanJoins(Sources({100000, 1000, 50}), conds);
  ExpectEachPlacedOnce(plan, conds.size());
  ASSERT_EQ(plan.steps.size(), 3u);
  EXPECT_EQ(plan.steps[0].source, 2u);  // the smallest after its filter
  EXPECT_EQ(plan.steps[1].source, 1u);  // linked to it
  EXPECT_EQ(plan.steps[2].source, 0u);
  // Each later step finds its rows by key, and checks the equality again.
  ASSERT_EQ(plan.steps[1].keys.size(), 1u);
  EXPECT_EQ(plan.steps[1].keys[0].outer, Pos(2, 0));
  EXPECT_EQ(plan.steps[1].keys[0].inner, Pos(1, 1));
  ASSERT_EQ(plan.steps[2].keys.size(), 1u);
  EXPECT_EQ(plan.steps[2].keys[0].outer, Pos(1, 0));
  EXPECT_EQ(plan.steps[2].keys[0].inner, Pos(0, 1));
  EXPECT_EQ(Find(plan, 0)->step, 2u);
  EXPECT_EQ(Find(plan, 0)->where, 'a');
  EXPECT_EQ(Find(plan, 2)->where, 'f');
}

TEST(JoinPlanTest, ConditionsRunWhereTheirSourcesAreJoined) {
  struct Case {
    const char* name;
    std::vector<JoinKind> kinds;
    ConditionInfo cond;
    size_t step;  // FROM order is kept with outer joins
    char where;
    size_t keys_at_step;
  };
  const std::vector<Case> cases = {
      // t0 LEFT JOIN t1 ON t1.c = 5: filters the joined side.
      {"left on, joined side alone", {JoinKind::kInner, JoinKind::kLeft}, Reads({Pos(1, 2)}, 1), 1,
       'f', 0},
      // t0 LEFT JOIN t1 ON t0.c = 5: decides matches, never filters t0.
      {"left on, kept side alone", {JoinKind::kInner, JoinKind::kLeft}, Reads({Pos(0, 2)}, 1), 1,
       'm', 0},
      // t0 LEFT JOIN t1 ON t1.a = t0.b: a key that decides matches.
      {"left on, equality", {JoinKind::kInner, JoinKind::kLeft}, Equal(1, 0, 0, 1, 1), 1, 'm', 1},
      // WHERE t1.c IS NULL over t0 LEFT JOIN t1: after the padding.
      {"where over the padded side", {JoinKind::kInner, JoinKind::kLeft}, Reads({Pos(1, 2)}), 1,
       'a', 0},
      // WHERE t0.c = 1 over t0 LEFT JOIN t1: filters the kept side.
      {"where over the kept side", {JoinKind::kInner, JoinKind::kLeft}, Pin(0, 2), 0, 'f', 0},
      // WHERE t0.c = 1 over t0 RIGHT JOIN t1: t0 is padded, so after the join.
      {"where over a right join's padded side", {JoinKind::kInner, JoinKind::kRight}, Pin(0, 2), 1,
       'a', 0},
      // WHERE t1.c = 1 over t0 RIGHT JOIN t1: filters the kept side.
      {"where over a right join's kept side", {JoinKind::kInner, JoinKind::kRight}, Pin(1, 2), 1,
       'f', 0},
      // t0 RIGHT JOIN t1 ON t1.c = 1: decides matches, never filters t1.
      {"right on, kept side alone", {JoinKind::kInner, JoinKind::kRight}, Reads({Pos(1, 2)}, 1), 1,
       'm', 0},
      // t0 JOIN t1 ON t0.c = 1 RIGHT JOIN t2 ON ...: the inner ON runs before the padding.
      {"inner on before a right join",
       {JoinKind::kInner, JoinKind::kInner, JoinKind::kRight},
       Reads({Pos(0, 2)}, 1), 0, 'a', 0},
      // The same term in WHERE runs after it.
      {"where before a right join",
       {JoinKind::kInner, JoinKind::kInner, JoinKind::kRight},
       Reads({Pos(0, 2)}), 2, 'a', 0},
      // A WHERE equality over t0 LEFT JOIN t1 is checked, never a key of the outer join.
      {"where equality over a left join", {JoinKind::kInner, JoinKind::kLeft}, Equal(0, 1, 1, 0), 1,
       'a', 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint64_t> rows(c.kinds.size(), 10);
    JoinPlan plan = PlanJoins(Sources(rows, c.kinds), {c.cond});
    ExpectEachPlacedOnce(plan, 1);
    for (size_t k = 0; k < plan.steps.size(); ++k) EXPECT_EQ(plan.steps[k].source, k);
    auto p = Find(plan, 0);
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->step, c.step);
    EXPECT_EQ(p->where, c.where);
    EXPECT_EQ(plan.steps[c.step].keys.size(), c.keys_at_step);
  }
}

TEST(JoinPlanTest, PaddedSourcesAreNotChosenByTheWhere) {
  JoinPlan left = PlanJoins(Sources({10, 10}, {JoinKind::kInner, JoinKind::kLeft}), {});
  EXPECT_TRUE(left.steps[0].where_filters);
  EXPECT_FALSE(left.steps[1].where_filters);
  JoinPlan right =
      PlanJoins(Sources({10, 10, 10}, {JoinKind::kInner, JoinKind::kRight, JoinKind::kInner}), {});
  EXPECT_FALSE(right.steps[0].where_filters);
  EXPECT_TRUE(right.steps[1].where_filters);
  EXPECT_TRUE(right.steps[2].where_filters);
}

TEST(JoinPlanTest, ARightJoinPadsOnlyItsOwnFromItem) {
  // FROM t0, t1 RIGHT JOIN t2 ON ... WHERE t0.c = 1 AND t1.c = 1
  auto sources = Sources({10, 10, 10}, {JoinKind::kInner, JoinKind::kInner, JoinKind::kRight}, {0, 1, 1});
  JoinPlan plan = PlanJoins(sources, {Pin(0, 2), Pin(1, 2)});
  ExpectEachPlacedOnce(plan, 2);
  EXPECT_EQ(plan.steps[2].item_first, 1u);
  EXPECT_TRUE(plan.steps[0].where_filters);
  EXPECT_FALSE(plan.steps[1].where_filters);
  EXPECT_EQ(Find(plan, 0)->step, 0u);  // t0 is never padded
  EXPECT_EQ(Find(plan, 0)->where, 'f');
  EXPECT_EQ(Find(plan, 1)->step, 2u);  // t1 is padded by the RIGHT JOIN
  EXPECT_EQ(Find(plan, 1)->where, 'a');
}

TEST(JoinPlanTest, ConstantConditionsRunWithTheFirstStep) {
  JoinPlan plan = PlanJoins(Sources({10, 10, 10}), {Reads({})});
  EXPECT_EQ(Find(plan, 0)->step, 0u);
  JoinPlan outer = PlanJoins(Sources({10, 10}, {JoinKind::kInner, JoinKind::kLeft}), {Reads({}, 1)});
  EXPECT_EQ(Find(outer, 0)->step, 1u);
  EXPECT_EQ(Find(outer, 0)->where, 'm');
  EXPECT_EQ(StepOf(outer, 1), 1u);
}

}  // namespace
}  // namespace brenvik::sql::executor::planning

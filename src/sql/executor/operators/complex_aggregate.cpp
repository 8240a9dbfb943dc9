/*
 * Computes one aggregate, such as SUM, MIN or GROUP_CONCAT, row by row. Add evaluates the
 * arguments, drops rows with a NULL argument, filters repeats for DISTINCT and passes the rest to
 * Apply, which updates the running state. An accumulator bound to a memory hold charges its
 * distinct keys and concatenated text there and can move them to temporary files when room is
 * refused; it then needs Finish after the last row and before Result, as rows may still be
 * waiting. Exact sums live in a 128-bit part and a wide part, which ExactSum joins.
 */
#include "sql/executor/operators/complex_aggregate.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "common/error_kind.h"
#include "sql/executor/spill/row_codec.h"
#include "sql/expr/datum.h"

namespace brenvik::sql::executor::operators {

using planning::AggKind;
using planning::ConcatOrder;

namespace {

// The tag fixes how many bytes follow, so no terminator is needed. The bytes are copied as they
// lie in memory and may include zeros.
void AppendFixed(std::string& key, char tag, const void* bits, size_t n) {
  key.push_back(tag);
  key.append(static_cast<const char*>(bits), n);
}

// An integer as its tag and LEB128 bytes (signed ones zigzagged first):
// self-delimiting like the fixed forms, and short, so that the key of a
// few small numbers stays within a string's inline room and a set of such
// keys allocates one node per key, not two.
void AppendVarint(std::string& key, char tag, uint64_t u) {
  // Seven bits go out per byte, lowest first, with the top bit set while more follow: 300 becomes
  // AC 02 after the tag.
  key.push_back(tag);
  while (u >= 0x80) {
    key.push_back(static_cast<char>((u & 0x7F) | 0x80));
    u >>= 7;
  }
  key.push_back(static_cast<char>(u));
}
// Zigzag keeps small negative numbers short: 0, -1, 1, -2 become 0, 1, 2, 3. The left shift is
// done on the unsigned value, so a large or negative number does not overflow a signed type.
void AppendInt(std::string& key, int64_t i) {
  AppendVarint(key, 'I', (static_cast<uint64_t>(i) << 1) ^ static_cast<uint64_t>(i >> 63));
}

// 10^n (n up to 38).
Int128 Pow10(int n) {
  // The limit of 38 is that of a signed 128-bit integer, which ends near 1.7 * 10^38.
  Int128 p = 1;
  for (int i = 0; i < n; ++i) p *= 10;
  return p;
}

// `text` cut to at most `max` bytes, never inside a UTF-8 character.
void CutToLength(std::string& text, uint64_t max) {
  // This return also guards the loop below, which reads text[n] and so needs n to be inside the
  // text. Cutting the 3 bytes of "aé" to 2 would land inside the "é", so n steps back to 1 and "a"
  // is left.
  if (text.size() <= max) return;
  size_t n = static_cast<size_t>(max);
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  text.resize(n);
}

// Past this an exact sum moves its small part into the wide one.
constexpr Int128 kSmallSumLimit = Int128{1} << 120;

types::DecimalUnits WideOf(Int128 v) {
  const bool negative = v < 0;
  // Negating in the unsigned type gives the right magnitude even for the smallest Int128, whose
  // negation does not fit the signed type.
  const Uint128 m = negative ? -static_cast<Uint128>(v) : static_cast<Uint128>(v);
  types::DecimalUnits w = static_cast<uint64_t>(m >> 64);
  w <<= 64;
  w += static_cast<uint64_t>(m);
  return negative ? types::DecimalUnits(-w) : w;
}

}  // namespace

// Appends one value to a key so that keys of several values can be joined end to end and still
// differ. Each form starts with a tag and marks its own end, by a fixed size, a varint, a length
// or a closing zero byte. Whole floats and whole decimals take the signed integer's form, so 5,
// 5.0 and 5.00 meet under one key.
void AppendGroupKey(const expr::Value& v, std::string& key) {
  switch (v.type()) {
    case expr::ValueType::kNull:
      key.push_back('N');
      return;
    case expr::ValueType::kInt:
    case expr::ValueType::kBool:
      AppendInt(key, v.int_value());
      return;
    case expr::ValueType::kUint:
      AppendVarint(key, 'U', v.uint_value());
      return;
    case expr::ValueType::kFloat: {
      double d = v.float_value();
      // The bounds lie just inside the int64 range (about 9.223e18), so the cast is defined.
      // Negative zero also lands here and gets the key of 0.
      if (std::isfinite(d) && d == std::trunc(d) && d >= -9.2e18 && d <= 9.2e18) {
        AppendInt(key, static_cast<int64_t>(d));
        return;
      }
      AppendFixed(key, 'F', &d, sizeof d);
      return;
    }
    case expr::ValueType::kString: {
      const std::string& s = v.string_value();
      // The length in front separates neighbouring texts: ('ab', 'c') and ('a', 'bc') would
      // otherwise give the same bytes.
      AppendVarint(key, 'S', s.size());
      key.append(s);
      return;
    }
    case expr::ValueType::kDecimal: {
      // Equal decimals of other scales share a key (1.5 and 1.50), and a
      // whole one that fits 64 bits shares the integer's.
      std::string_view s = v.string_value();
      // Zeros are trimmed only after a point, since those of 100 carry value. 2.00 shrinks to "2."
      // and then to "2".
      if (s.find('.') != std::string_view::npos) {
        while (s.ends_with('0')) s.remove_suffix(1);
        if (s.ends_with('.')) s.remove_suffix(1);
      }
      int64_t i = 0;
      auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), i);
      // The whole text must have been consumed: 1.5 parses as 1 but stops at the point, and so
      // keeps its decimal form below.
      if (ec == std::errc() && end == s.data() + s.size()) {
        AppendInt(key, i);
        return;
      }
      key.push_back('D');
      key.append(s);
      key.push_back('\0');
      return;
    }
  }
}

// True for a repeat. The key is remembered as a side effect, so asking twice about a new key gives
// false and then true.
bool Accumulator::SeenBefore(std::string key) {
  Extra& x = extra();
  if (x.seen == nullptr) x.seen = std::make_unique<KeySet>();
  return !x.seen->insert(std::move(key));
}

void Accumulator::Bind(MemoryHold* hold, const std::function<common::Status()>* poll) {
  // Only DISTINCT's values and GROUP_CONCAT's text grow with the rows;
  // the other aggregates hold a constant and stay unbound.
  if (hold == nullptr || (!agg_->distinct && agg_->kind != AggKind::kGroupConcat)) return;
  // From here on spill() is set, which sends DISTINCT rows through AddDistinct and makes KeepPart
  // charge for its parts. The hold is kept by pointer and must outlive its use here.
  extra().held.hold = hold;
  extra_->spill = std::make_unique<Spill>();
  if (poll != nullptr) extra_->spill->poll = *poll;
}

namespace {

void EncodeValues(spill::RecordWriter& w, const std::vector<expr::Value>& values) {
  w.Expr(values);
}

}  // namespace

// Takes in one DISTINCT row when memory is counted. Once the key set is large, rows wait in a ring
// while the memory for their lookup is prefetched, so an error or a new value may surface only on
// a later call or in Finish.
common::Status Accumulator::AddDistinct(std::string&& key, std::span<expr::Value> args,
                                        std::vector<expr::Value>&& keys) {
  if (extra().seen == nullptr) extra_->seen = std::make_unique<KeySet>();
  // The hash is taken before the key is moved away; both the prefetch and the later lookup use it.
  const uint64_t hash = KeySet::HashOf(key);
  if (extra_->pending == nullptr && extra_->seen->size() >= kPendingFrom) {
    // The ring is counted like the keys; without room the rows go on
    // looked up one by one.
    if (extra_->held.Take(sizeof(PendingRing)).ok()) extra_->pending = std::make_unique<PendingRing>();
  }
  if (extra_->pending == nullptr) {
    ASSIGN_OR_RETURN(bool seen, DistinctSeen(std::move(key), hash, args, keys));
    if (seen) return {};
    return Apply(args, std::move(keys));
  }
  // A full ring gives up its oldest row first, so rows are looked up in the order they arrived.
  if (extra_->pending->count == kLookAhead) RETURN_IF_ERROR(LookUpOldest());
  extra_->seen->Prefetch(hash);
  // The slot after the newest row, wrapping round: in a ring of 8 with first 6 and count 3 it is
  // slot 1.
  Pending& p = extra_->pending->rows[(extra_->pending->first + extra_->pending->count) % kLookAhead];
  p.key = std::move(key);
  p.hash = hash;
  // The values are moved into the slot because the span points at storage of the caller that does
  // not outlive the call.
  p.args.assign(std::make_move_iterator(args.begin()), std::make_move_iterator(args.end()));
  p.keys = std::move(keys);
  ++extra_->pending->count;
  return {};
}

// Takes the oldest row out of the ring, then looks it up. The slot's contents remain readable
// through `p`, since nothing refills it until the next row is added.
common::Status Accumulator::LookUpOldest() {
  Pending& p = extra_->pending->rows[extra_->pending->first];
  extra_->pending->first = (extra_->pending->first + 1) % kLookAhead;
  --extra_->pending->count;
  ASSIGN_OR_RETURN(bool seen, DistinctSeen(std::move(p.key), p.hash, p.args, p.keys));
  if (seen) return {};
  return Apply(p.args, std::move(p.keys));
}

// Tells the caller whether to leave the row alone now. True means either a repeat or a row put
// aside for Finish, whose key, args and keys have then been moved out. On false the args and keys
// are intact and the caller must apply them.
common::Result<bool> Accumulator::DistinctSeen(std::string&& key, uint64_t hash,
                                               std::span<expr::Value> args,
                                               std::vector<expr::Value>& keys) {
  if (spill() == nullptr) return SeenBefore(std::move(key));
  if (extra_->seen == nullptr) extra_->seen = std::make_unique<KeySet>();
  if (!extra_->spill->distinct_full) {
    // One lookup for a value not seen: its spot is kept while the share is
    // asked for its room.
    const KeySet::Spot spot = extra_->seen->Find(key, hash);
    if (spot.found) return true;
    const size_t bytes = 4 * KeySet::kSlotBytes + KeySet::TextBytes(key);
    // Room is asked for before the insert, so a refusal leaves the set as it was.
    common::Status added = extra_->held.Take(bytes);
    if (added.ok()) {
      extra_->seen->Insert(spot, std::move(key));
      return false;
    }
    // Without temporary files there is nowhere to put the row, and the refusal becomes the
    // statement's error.
    if (extra_->held.hold->temp_files() == nullptr) return common::Error(std::move(added));
    // From now on the set no longer grows and serves only to recognise repeats of what it holds. A
    // key it does not hold goes to the deferred part, even if memory becomes free again.
    extra_->spill->distinct_full = true;
  } else if (extra_->seen->contains(key, hash)) {
    return true;
  }
  // Not among the values remembered: put aside, taken in by Finish.
  if (extra_->spill->distinct == nullptr) {
    extra_->spill->distinct = std::make_unique<spill::DeferredDistinct<DistinctItem>>(
        extra_->held.hold->temp_files(), extra_->held.hold->TableName(),
        spill::DeferredDistinct<DistinctItem>::Codec{
            .encode =
                [](const DistinctItem& d, std::string& out) {
                  // The fields must be written in the order in which decode reads them. Its
                  // closing Done() rejects a record with bytes left over.
                  spill::RecordWriter w(out);
                  w.Bytes(d.key);
                  w.U64(d.seq);
                  EncodeValues(w, d.args);
                  EncodeValues(w, d.keys);
                },
            .decode =
                [](std::string_view in, DistinctItem& d) {
                  spill::RecordReader r(in);
                  return r.Bytes(d.key) && r.U64(d.seq) && r.Expr(d.args) && r.Expr(d.keys) &&
                         r.Done();
                },
            .bytes =
                [](const DistinctItem& d) {
                  // Counts the memory behind the strings as well as the structs, by capacity and
                  // not by length, since capacity is what is allocated.
                  size_t n = sizeof(DistinctItem) + d.key.capacity();
                  for (const auto& v : d.args) n += sizeof(v) + v.string_value().capacity();
                  for (const auto& v : d.keys) n += sizeof(v) + v.string_value().capacity();
                  return n;
                }},
        extra_->spill->poll);
  }
  DistinctItem item;
  item.key = std::move(key);
  // Numbers the deferred rows by arrival; rows settled in memory do not use up a number.
  item.seq = extra_->spill->arrivals++;
  item.args.assign(std::make_move_iterator(args.begin()), std::make_move_iterator(args.end()));
  item.keys = std::move(keys);
  RETURN_IF_ERROR(extra_->spill->distinct->Add(std::move(item)));
  // Not necessarily a repeat: it tells the caller not to apply the row, as Finish will do so if
  // the value proves new.
  return true;
}

// The first ORDER BY item on which the parts differ decides, and DESC flips it. Parts equal on
// every item are not less in either direction, as a strict ordering requires.
bool Accumulator::PartLess(const std::vector<ConcatOrder>& items, const ConcatPart& a,
                           const ConcatPart& b) {
  for (size_t k = 0; k < items.size(); ++k) {
    const int c = expr::SortCompare(a.keys[k], b.keys[k]);
    if (c != 0) return items[k].descending ? c > 0 : c < 0;
  }
  return false;
}

// Stores one piece of GROUP_CONCAT text. Bound accumulators charge it first and, once refused, may
// write the parts held to a sorted run.
common::Status Accumulator::KeepPart(ConcatPart&& part) {
  if (spill() == nullptr) {
    extra_->parts.push_back(std::move(part));
    return {};
  }
  size_t bytes = sizeof(ConcatPart) + part.text.capacity();
  for (const auto& v : part.keys) bytes += sizeof(v) + v.string_value().capacity();
  common::Status added = extra_->held.Take(bytes);
  if (!added.ok()) {
    if (extra_->held.hold->temp_files() == nullptr) return added;
    // A refused part may still stay in memory until such parts add up to more than kRunFloorBytes.
    // Without this slack a full share would cause a run for nearly every part.
    if (extra_->spill->parts_over + bytes > spill::kRunFloorBytes) {
      // The parts held go to a sorted run; their room is given back.
      if (extra_->spill->parts == nullptr) {
        extra_->spill->parts = std::make_unique<spill::ExternalSort<ConcatPart>>(
            extra_->held.hold->temp_files(), extra_->held.hold->TableName(),
            spill::ExternalSort<ConcatPart>::Ops{
                .encode =
                    [](const ConcatPart& p, std::string& out) {
                      spill::RecordWriter w(out);
                      w.Bytes(p.text);
                      EncodeValues(w, p.keys);
                    },
                .decode =
                    [](std::string_view in, ConcatPart& p) {
                      spill::RecordReader r(in);
                      return r.Bytes(p.text) && r.Expr(p.keys) && r.Done();
                    },
                .less =
                    [agg = agg_](const ConcatPart& a, const ConcatPart& b) {
                      return PartLess(agg->concat_order, a, b);
                    },
                .poll = extra_->spill->poll});
      }
      RETURN_IF_ERROR(extra_->spill->parts->AddRun(extra_->parts));
      extra_->held.Give();
      extra_->spill->parts_over = 0;
      // The current part was not in the run, so it is charged anew against the room just released.
      // If that is refused too, it opens the next count of slack.
      if (!extra_->held.Take(bytes).ok()) extra_->spill->parts_over += bytes;
    } else {
      extra_->spill->parts_over += bytes;
    }
  }
  extra_->parts.push_back(std::move(part));
  return {};
}

// Settles what is still waiting, in an order that matters: the ring first, since its rows may be
// put aside as deferred values; then the deferred values, since applying them may add text parts;
// and last the merge of the parts.
common::Status Accumulator::Finish() {
  if (spill() == nullptr) return {};
  while (extra_->pending != nullptr && extra_->pending->count > 0) RETURN_IF_ERROR(LookUpOldest());
  if (extra_->spill->distinct != nullptr) {
    // Moved into a local so that the deferred values and their files are let go at the end of this
    // block, before the parts are merged.
    std::unique_ptr<spill::DeferredDistinct<DistinctItem>> distinct = std::move(extra_->spill->distinct);
    const common::Status taken =
        distinct->Finish(true, [&](DistinctItem&& d) -> common::Result<bool> {
          // Seen in memory before the share was full: a repeat.
          if (extra_->seen != nullptr && extra_->seen->contains(d.key)) return true;
          if (common::Status st = Apply(d.args, std::move(d.keys)); !st.ok()) {
            return common::Error(std::move(st));
          }
          return true;
        });
    RETURN_IF_ERROR(taken);
  }
  // When no run was written, the parts stay in memory and Result sorts them itself.
  if (extra_->spill->parts != nullptr && extra_->spill->parts->spilled()) {
    std::string out;
    size_t n = 0;
    // The parts still in memory are the tail of the input and join the merge beside the runs. The
    // clear() afterwards puts the moved-from vector into a known empty state.
    std::vector<ConcatPart> rest = std::move(extra_->parts);
    extra_->parts.clear();
    const common::Status merged =
        extra_->spill->parts->Merge(std::move(rest), [&](ConcatPart&& p) -> common::Result<bool> {
          if (n++ > 0) out.append(agg_->separator);
          out.append(p.text);
          // False ends the merge early. The text is then already longer than max_length, and
          // Result cuts off the excess.
          return out.size() <= agg_->max_length;
        });
    RETURN_IF_ERROR(merged);
    extra_->concat = std::move(out);
    // Tells Result to take the finished text from `concat` instead of sorting parts.
    extra_->parts_merged = true;
    extra_->held.Give();
  }
  return {};
}

// The fixed size of one accumulator by its kind. Memory that grows with the rows is not in it;
// that is charged as it grows.
size_t Accumulator::HeldBytes(const planning::Aggregate& agg) {
  size_t n = sizeof(Accumulator);
  // What only some aggregates have, allocated beside it: DISTINCT's and
  // GROUP_CONCAT's state, MIN and MAX's value, a sum's wide part (any sum
  // may meet a long decimal).
  if (agg.distinct || agg.kind == AggKind::kGroupConcat) n += sizeof(Extra);
  if (agg.kind == AggKind::kMin || agg.kind == AggKind::kMax) n += sizeof(expr::Value);
  if (agg.kind == AggKind::kSum || agg.kind == AggKind::kAvg) n += sizeof(types::DecimalUnits);
  return n;
}

// The value is allocated once and then overwritten, so a new best does not cost another box.
void Accumulator::KeepBest(expr::Value&& v) {
  if (best_ == nullptr) {
    best_ = std::make_unique<expr::Value>(std::move(v));
  } else {
    *best_ = std::move(v);
  }
}

types::DecimalUnits& Accumulator::Wide() {
  if (wide_sum_ == nullptr) wide_sum_ = std::make_unique<types::DecimalUnits>(0);
  return *wide_sum_;
}

// Brings the running sum to a finer scale; it does not go back to a coarser one. Both parts count
// units of 10^-sum_scale_, so both must be multiplied: 1.5 held as 15 at scale 1 becomes 1500 at
// scale 3.
void Accumulator::RaiseScale(int scale) {
  if (scale <= sum_scale_) return;
  const int up = scale - sum_scale_;
  // With the sum below the limit divided by 10^18, a factor of at most 10^18 cannot carry it past
  // the limit.
  if (up <= 18 && int_sum_ < kSmallSumLimit / Pow10(18) && int_sum_ > -kSmallSumLimit / Pow10(18)) {
    int_sum_ *= Pow10(up);
  } else {
    // Too large to scale in 128 bits, so the small part is added to the wide one first and scaled
    // there. Wide() also makes sure that wide_sum_ exists for the multiplication that follows.
    Wide() += WideOf(int_sum_);
    int_sum_ = 0;
    *wide_sum_ *= types::Pow10Units(up);
    sum_scale_ = scale;
    return;
  }
  if (wide_sum_ != nullptr) *wide_sum_ *= types::Pow10Units(up);
  sum_scale_ = scale;
}

void Accumulator::AddDecimal(std::string_view s) {
  // Makes Result give a decimal even when the scale has stayed 0.
  decimals_ = true;
  const int scale = expr::ScaleOfDecimalText(s);
  RaiseScale(scale);
  // Most cells have at most 18 digits: one machine word, added to the
  // small part.
  if (s.size() <= 19) {
    int64_t units = 0;
    const bool negative = s.starts_with('-');
    for (char c : s.substr(negative ? 1 : 0)) {
      // Skipping the point leaves the units at the text's own scale: "-12.34" reads as 1234, with
      // the sign put back below.
      if (c != '.') units = units * 10 + (c - '0');
    }
    // Aligns the units with the sum: -1234 at scale 2 in a sum of scale 4 is added as -123400.
    const Int128 add = static_cast<Int128>(negative ? -units : units) * Pow10(sum_scale_ - scale);
    if (sum_scale_ - scale <= 18) {
      int_sum_ += add;
      // Emptying the small part into the wide one loses nothing, as ExactSum adds the two.
      if (int_sum_ > kSmallSumLimit || int_sum_ < -kSmallSumLimit) {
        Wide() += WideOf(int_sum_);
        int_sum_ = 0;
      }
      return;
    }
  }
  // Longer texts and wide gaps between the scales take this slower path, straight into the wide
  // part.
  Wide() += types::Decimal::FromCanonical(s).Rescaled(sum_scale_).units();
}

// Joins both parts without changing them, so it can be read while rows are still being added.
types::Decimal Accumulator::ExactSum() const {
  if (wide_sum_ == nullptr) return types::Decimal(WideOf(int_sum_), sum_scale_);
  return types::Decimal(*wide_sum_ + WideOf(int_sum_), sum_scale_);
}

void Accumulator::AddNumber(const expr::Value& v) {
  const int unit_scale = sum_scale_;
  switch (v.type()) {
    case expr::ValueType::kInt:
    case expr::ValueType::kBool:
      // At scale 0 a unit is 1 and the integer can be added as it is. At scale 2 the integer 5
      // must count as 500, which AddDecimal takes care of.
      if (unit_scale == 0) {
        int_sum_ += v.int_value();
      } else {
        AddDecimal(v.ToText());
      }
      return;
    case expr::ValueType::kUint:
      if (unit_scale == 0) {
        int_sum_ += static_cast<Int128>(v.uint_value());
      } else {
        AddDecimal(v.ToText());
      }
      return;
    case expr::ValueType::kDecimal:
      AddDecimal(v.string_value());
      return;
    case expr::ValueType::kFloat:
      if (Scaled() && !agg_->temporal) {
        // A DECIMAL column's double (a row kept before the column held
        // decimals): the decimal its text shows.
        if (std::optional<types::Decimal> d = types::Decimal::FromDouble(v.float_value(), agg_->scale)) {
          AddDecimal(d->ToText());
          return;
        }
      }
      // One inexact value makes the whole result a float. What was summed exactly before is kept,
      // and Result adds it to float_sum_.
      inexact_ = true;
      float_sum_ += v.float_value();
      return;
    case expr::ValueType::kString: {
      // Text is summed as a float even when it spells a whole number, so the kind of the result
      // does not depend on the content of the rows.
      inexact_ = true;
      std::optional<expr::Datum> d = expr::ParseNumber(v.string_value());
      if (!d.has_value()) return;  // not a number: adds 0
      expr::Value n = expr::ValueOf(*d);
      if (n.type() == expr::ValueType::kFloat) {
        float_sum_ += n.float_value();
      } else if (n.type() == expr::ValueType::kUint) {
        float_sum_ += static_cast<double>(n.uint_value());
      } else {
        float_sum_ += static_cast<double>(n.int_value());
      }
      return;
    }
    case expr::ValueType::kNull:
      return;
  }
}

namespace {

// The number a temporal value's text spells with its separators left out
// ('2024-01-15 10:30:00' is 20240115103000, '-01:30:00' is -13000), in units
// of 10^-scale: fractional seconds fill the scale's places ('10:00:00.5' at
// scale 3 is 100000500). Nullopt for a text of another shape.
std::optional<Int128> TemporalUnits(const expr::Value& v, int scale) {
  if (v.type() != expr::ValueType::kString) return std::nullopt;
  const std::string& text = v.string_value();
  Int128 n = 0;
  size_t digits = 0;
  int places = -1;  // fraction digits taken, once past the point
  bool negative = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      if (places >= 0) {
        // Extra fraction digits are dropped, not rounded: '10:00:00.59' at scale 1 keeps only the
        // 5.
        if (places == scale) continue;  // finer than the column keeps
        ++places;
      }
      // Thirty digits stay far below the limit of Int128, so the accumulation in the next line
      // cannot overflow.
      if (++digits > 30) return std::nullopt;
      n = n * 10 + (c - '0');
    } else if (c == '-' && i == 0) {
      // Only a leading '-' is a sign; later ones are date separators and are skipped.
      negative = true;
    } else if (c == '.' && places < 0 && digits > 0) {
      places = 0;
    } else if (c != '-' && c != ':' && c != ' ') {
      return std::nullopt;
    }
  }
  if (digits == 0) return std::nullopt;
  // Without a point `places` is -1 and counts as 0, so '10:00:00' at scale 3 is padded to
  // 100000000.
  for (int p = std::max(places, 0); p < scale; ++p) n *= 10;
  return negative ? -n : n;
}

}  // namespace

common::Status Accumulator::Add(expr::RowView row, const expr::EvalContext& ctx) {
  if (agg_->star) {
    // COUNT(*) counts rows, so NULLs do not matter and nothing is evaluated.
    ++count_;
    return {};
  }
  // A few arguments are evaluated into place, without an allocation.
  std::array<expr::Value, 4> few;
  std::vector<expr::Value> many;
  std::span<expr::Value> args;
  if (agg_->args.size() <= few.size()) {
    for (size_t i = 0; i < agg_->args.size(); ++i) {
      ASSIGN_OR_RETURN(few[i], agg_->args[i].Eval(row, ctx));
    }
    args = std::span<expr::Value>(few.data(), agg_->args.size());
  } else {
    many.reserve(agg_->args.size());
    for (const auto& a : agg_->args) {
      ASSIGN_OR_RETURN(expr::Value v, a.Eval(row, ctx));
      many.push_back(std::move(v));
    }
    args = many;
  }
  // A NULL in any argument drops the row before it is counted. That is why count_ stays 0, and SUM
  // gives NULL, for a group of NULLs only.
  for (const expr::Value& v : args) {
    if (v.is_null()) return {};
  }
  // GROUP_CONCAT's ORDER BY values, read from this row.
  std::vector<expr::Value> keys;
  if (agg_->kind == AggKind::kGroupConcat && !agg_->concat_order.empty()) {
    keys.reserve(agg_->concat_order.size());
    for (const ConcatOrder& o : agg_->concat_order) {
      ASSIGN_OR_RETURN(expr::Value k, o.expr.Eval(row, ctx));
      keys.push_back(std::move(k));
    }
  }
  if (agg_->distinct) {
    // One key covers all arguments, so DISTINCT compares the whole tuple.
    std::string key;
    for (const expr::Value& v : args) AppendGroupKey(v, key);
    if (spill() != nullptr) return AddDistinct(std::move(key), args, std::move(keys));
    if (SeenBefore(std::move(key))) return {};
  }
  return Apply(args, std::move(keys));
}

// Takes in a row that passed the NULL and DISTINCT checks, so count_ is the number of values used
// and not of rows seen. There must be at least one argument, and the values may be moved out.
common::Status Accumulator::Apply(std::span<expr::Value> args, std::vector<expr::Value>&& keys) {
  ++count_;
  expr::Value& v = args[0];
  switch (agg_->kind) {
    case AggKind::kCount:
      break;
    case AggKind::kSum:
    case AggKind::kAvg:
      // The break inside leaves the switch once the text was read as a date or time. Anything of
      // another shape falls through to AddNumber.
      if (agg_->temporal) {
        if (std::optional<Int128> units = TemporalUnits(v, Scaled() ? agg_->scale : 0)) {
          int_sum_ += *units;
          break;
        }
      }
      AddNumber(v);
      break;
    case AggKind::kMin:
      // A strict comparison keeps the value that came first among those that compare equal.
      if (best_ == nullptr || expr::SortCompare(v, *best_) < 0) KeepBest(std::move(v));
      break;
    case AggKind::kMax:
      if (best_ == nullptr || expr::SortCompare(v, *best_) > 0) KeepBest(std::move(v));
      break;
    case AggKind::kGroupConcat:
      return AddConcat(args, std::move(keys));
  }
  return {};
}

// Tells whether AddInteger may stand in for Add. It evaluates nothing, looks up no DISTINCT key
// and builds no text, so aggregates that need any of these are ruled out.
bool Accumulator::TakesIntegers() const {
  return !agg_->distinct && !agg_->temporal && agg_->scale < 0 && agg_->column.has_value() &&
         agg_->args.size() == 1 && agg_->kind != AggKind::kGroupConcat;
}

// The counterpart for plain decimal columns, limited to the two kinds that add their input up.
bool Accumulator::TakesDecimals() const {
  return !agg_->distinct && !agg_->temporal && agg_->scale >= 0 && agg_->column.has_value() &&
         agg_->args.size() == 1 && (agg_->kind == AggKind::kSum || agg_->kind == AggKind::kAvg);
}

// Each call counts one value, so NULLs must be left out by the caller, as Add does for itself.
void Accumulator::AddInteger(int64_t i) {
  ++count_;
  switch (agg_->kind) {
    case AggKind::kCount:
    case AggKind::kGroupConcat:
      return;
    case AggKind::kSum:
    case AggKind::kAvg:
      AddNumber(expr::Value::Int(i));
      return;
    case AggKind::kMin:
    case AggKind::kMax: {
      expr::Value v = expr::Value::Int(i);
      const bool min = agg_->kind == AggKind::kMin;
      if (best_ == nullptr ||
          (min ? expr::SortCompare(v, *best_) < 0 : expr::SortCompare(v, *best_) > 0)) {
        KeepBest(std::move(v));
      }
      return;
    }
  }
}

// Without ORDER BY the text grows in place in `concat`. With ORDER BY, or once memory was refused,
// each row becomes a separate part for KeepPart.
common::Status Accumulator::AddConcat(std::span<expr::Value> args,
                                      std::vector<expr::Value>&& keys) {
  if (agg_->concat_order.empty() && !extra().concat_parts) {
    if (extra_->concat.size() > agg_->max_length) return {};  // cut in Result anyway
    const size_t before = extra_->concat.capacity();
    // Apply has already counted this row, so above 1 means that it is not the first. Testing the
    // count and not the text keeps the separator after an empty first value.
    if (count_ > 1) extra_->concat.append(agg_->separator);
    for (const expr::Value& a : args) a.AppendText(extra_->concat);
    // Only growth of the allocation is charged; a row that fits the capacity at hand costs
    // nothing.
    if (spill() == nullptr || extra_->concat.capacity() == before) return {};
    // Each group's text is bounded by max_length, but many groups are not.
    common::Status added = extra_->held.Take(extra_->concat.capacity() - before);
    if (added.ok()) return {};
    if (extra_->held.hold->temp_files() == nullptr) return added;
    // Past the share the text so far is the first part; the parts keep
    // their arrival order (no ORDER BY keys) and join with the separator
    // into the same text.
    extra_->concat_parts = true;
    ConcatPart first;
    first.text = std::move(extra_->concat);
    extra_->concat = std::string();
    // Tracks the length of the joined text, separators included: parts of 3 and 2 bytes with a
    // one-byte separator make 6. Rows past max_length can then be skipped although the text is not
    // joined yet.
    extra_->parts_text = first.text.size();
    return KeepPart(std::move(first));
  }
  if (extra_->concat_parts) {
    if (extra_->parts_text > agg_->max_length) return {};  // cut in Result anyway
    extra_->parts_text += agg_->separator.size();
  }
  ConcatPart part;
  part.keys = std::move(keys);
  for (const expr::Value& a : args) a.AppendText(part.text);
  if (extra_->concat_parts) extra_->parts_text += part.text.size();
  return KeepPart(std::move(part));
}

std::string Accumulator::OrderedConcat() const {
  // Positions are sorted instead of the parts, which a const method may not move. The stable sort
  // keeps arrival order for ties, and for all parts when there is no ORDER BY.
  std::vector<size_t> order(extra_->parts.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  const std::vector<ConcatOrder>& items = agg_->concat_order;
  std::ranges::stable_sort(order, [&](size_t a, size_t b) {
    for (size_t k = 0; k < items.size(); ++k) {
      const int c = expr::SortCompare(extra_->parts[a].keys[k], extra_->parts[b].keys[k]);
      if (c != 0) return items[k].descending ? c > 0 : c < 0;
    }
    return false;
  });
  std::string out;
  for (size_t i = 0; i < order.size(); ++i) {
    if (i > 0) out.append(agg_->separator);
    out.append(extra_->parts[order[i]].text);
    if (out.size() > agg_->max_length) break;
  }
  return out;
}

// Reads the state without changing it. A group without a counted value gives 0 for COUNT and NULL
// for the other kinds.
common::Result<expr::Value> Accumulator::Result() const {
  switch (agg_->kind) {
    case AggKind::kCount:
      return expr::Value::Int(count_);
    case AggKind::kSum:
      if (count_ == 0) return expr::Value();
      if (inexact_) return expr::Value::Float(float_sum_ + ExactSum().ToDouble());
      if (Scaled() || decimals_) {
        const types::Decimal sum = ExactSum();
        // The sum may hold more digits than a DECIMAL can, so the limit is checked here, on the
        // total, and not for each row.
        if (sum.precision() > types::kMaxDecimalPrecision) {
          return common::Error(
              common::ErrorKind::kNumericOverflow,
              fmt::format("DECIMAL value is out of range in '{}'", agg_->rendering));
        }
        return expr::Value::Decimal(sum);
      }
      // The sum is held in 128 bits, so it may leave the 64-bit range on the way and come back. A
      // total of 2^63 no longer fits the signed type and is returned as unsigned; beyond that
      // range it is an error.
      if (int_sum_ >= std::numeric_limits<int64_t>::min() &&
          int_sum_ <= std::numeric_limits<int64_t>::max()) {
        return expr::Value::Int(static_cast<int64_t>(int_sum_));
      }
      if (int_sum_ > 0 && int_sum_ <= std::numeric_limits<uint64_t>::max()) {
        return expr::Value::Uint(static_cast<uint64_t>(int_sum_));
      }
      return common::Error(common::ErrorKind::kNumericOverflow,
                           fmt::format("BIGINT value is out of range in '{}'", agg_->rendering));
    case AggKind::kAvg: {
      if (count_ == 0) return expr::Value();
      if (inexact_) {
        return expr::Value::Float((float_sum_ + ExactSum().ToDouble()) /
                                  static_cast<double>(count_));
      }
      // The quotient with 4 more decimals, rounded half away from zero.
      const int scale = std::min(sum_scale_ + types::kDivisionExtraScale, types::kMaxDecimalScale);
      const types::Decimal sum = ExactSum().Rescaled(scale);
      const types::DecimalUnits n = types::DecimalUnits(count_);
      types::DecimalUnits q = sum.units() / n;
      types::DecimalUnits r = sum.units() % n;
      // The remainder takes the sign of the sum, so it is made positive before the comparison; the
      // rounding step then follows the sum's sign.
      if (r < 0) r = -r;
      if (2 * r >= n) q += sum.is_negative() ? -1 : 1;
      return expr::Value::Decimal(types::Decimal(std::move(q), scale));
    }
    case AggKind::kMin:
    case AggKind::kMax:
      return best_ == nullptr ? expr::Value() : *best_;
    case AggKind::kGroupConcat: {
      if (count_ == 0 || extra_ == nullptr) return expr::Value();
      // `concat` holds the final text when it grew in place or was merged by Finish; otherwise the
      // parts are still to be sorted and joined.
      std::string text =
          (agg_->concat_order.empty() && !extra_->concat_parts) || extra_->parts_merged ? extra_->concat
                                                                          : OrderedConcat();
      // The text may run past the limit by its last pieces, since the builders stop only after
      // exceeding it.
      CutToLength(text, agg_->max_length);
      return expr::Value::String(std::move(text));
    }
  }
  return expr::Value();
}

}  // namespace brenvik::sql::executor::operators

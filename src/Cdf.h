// Cdf: the empirical distribution of the training scores.
//
// The trainer summarises the scores of its training sequences in an EmpiricalCDF, which the
// model file stores; the classifier reports, for the score of the leaf a query reached, the
// fraction of training scores at or below it. The map is a sorted flat array of
// (score, count) pairs: a model holds at most one entry per distinct training score.
//
// Contents: EmpiricalCDF, empiricalCdf(), ecdf(), the text form (Show/Read).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "Notation.h"

namespace quorix {

template <class S>
struct EmpiricalCDF {
  // Distinct scores ascending, each with the number of scores at or below it.
  std::vector<std::pair<S, std::int64_t>> cdfMap;
  // The number of scores, repeats counted.
  std::int64_t cdfLength = 0;

  bool operator==(const EmpiricalCDF&) const = default;
};

// The distribution of a list of scores (any order, repeats allowed).
template <class S>
EmpiricalCDF<S> empiricalCdf(std::vector<S> xs) {
  std::sort(xs.begin(), xs.end());
  EmpiricalCDF<S> c;
  c.cdfLength = static_cast<std::int64_t>(xs.size());
  // The i-th smallest score gets i; each run of equal scores keeps its last counter.
  for (std::size_t i = 0; i < xs.size(); ++i)
    if (i + 1 == xs.size() || xs[i] < xs[i + 1]) c.cdfMap.emplace_back(xs[i], static_cast<std::int64_t>(i + 1));
  return c;
}

// The fraction of training scores at or below x, in single precision: the count of the
// greatest score not above x and the length are each rounded to float, then divided.
template <class S>
float ecdf(const EmpiricalCDF<S>& c, const S& x) {
  auto it = std::upper_bound(c.cdfMap.begin(), c.cdfMap.end(), x,
                             [](const S& v, const std::pair<S, std::int64_t>& e) { return v < e.first; });
  if (it == c.cdfMap.begin()) return 0.0f;
  --it;
  return static_cast<float>(it->second) / static_cast<float>(c.cdfLength);
}

// "EmpiricalCDF {cdfMap = fromList [(s,n),...], cdfLength = m}", in parentheses at
// precedence 11 or more.
template <class S>
struct Show<EmpiricalCDF<S>> {
  static void write(TextOut& o, const EmpiricalCDF<S>& c, int prec) {
    recordBegin(o, prec, "EmpiricalCDF");
    recordField(o, "cdfMap", true);
    writeMap(o, 0, c.cdfMap.size(), [&](TextOut& out, std::size_t i) {
      out.put('(');
      show(out, c.cdfMap[i].first, 0);
      out.put(',');
      writeInt(out, c.cdfMap[i].second, 0);
      out.put(')');
    });
    recordField(o, "cdfLength", false);
    writeInt(o, c.cdfLength, 0);
    recordEnd(o, prec);
  }
};

namespace detail {
// Sorts map entries read in text order by key; a repeated key keeps its last value.
template <class K, class V>
void normalizeMapEntries(std::vector<std::pair<K, V>>& es) {
  bool ascending = true;
  for (std::size_t i = 1; i < es.size() && ascending; ++i) ascending = es[i - 1].first < es[i].first;
  if (ascending) return;
  std::stable_sort(es.begin(), es.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::size_t w = 0;
  for (std::size_t i = 0; i < es.size(); ++i) {
    if (i + 1 < es.size() && !(es[i].first < es[i + 1].first)) continue;  // a later equal key follows
    es[w++] = std::move(es[i]);
  }
  es.resize(w);
}
}  // namespace detail

template <class S>
struct Read<EmpiricalCDF<S>> {
  static bool read(Reader& r, int prec, EmpiricalCDF<S>& c) {
    c.cdfMap.clear();
    return readRecord(r, prec, "EmpiricalCDF", [&] {
      if (!r.field("cdfMap") ||
          !readMap<S, std::int64_t>(r, 0, [&](S k, std::int64_t v) { c.cdfMap.emplace_back(std::move(k), v); }))
        return false;
      detail::normalizeMapEntries(c.cdfMap);
      return r.punct(',') && r.field("cdfLength") && readValue(r, 0, c.cdfLength);
    });
  }
};

}  // namespace quorix

/*
 * Derives sample data from one fixed alignment: cols transposes its rows once, and col and
 * res_count_map work on the first column, GGC.
 */
#include "WeightsExtras.h"

#include "Weights.h"

namespace quorix {

const std::vector<std::string>& xpl_aln() {
  static const std::vector<std::string> aln = {"GCGTTAGC", "GAGTTGGA", "CGGACTAA"};
  return aln;
}

const std::vector<std::string>& cols() {
  static const std::vector<std::string> columns = [] {
    std::vector<std::string> cs;
    for (const auto& s : xpl_aln())
      for (std::size_t j = 0; j < s.size(); ++j) {
        // The first row creates the columns; later rows extend them.
        if (cs.size() <= j) cs.emplace_back();
        cs[j].push_back(s[j]);
      }
    return cs;
  }();
  return columns;
}

const std::string& col() { return cols().front(); }

Column<std::int64_t> res_count_map() { return residueCounts(col()); }

// For G in GGC, 1 / (2 * 2) = 0.25.
float res_weight(std::int64_t a, std::int64_t b) { return 1.0f / (static_cast<float>(a) * static_cast<float>(b)); }

}  // namespace quorix

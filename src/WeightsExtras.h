// WeightsExtras: the weighting's sample data, which neither program uses: a small example
// alignment, its columns and the residue counts and weight of one column.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "QuorixTypes.h"

namespace quorix {

const std::vector<std::string>& xpl_aln();  // "GCGTTAGC", "GAGTTGGA", "CGGACTAA"
const std::vector<std::string>& cols();     // the columns of xpl_aln
const std::string& col();                   // the first of them
Column<std::int64_t> res_count_map();       // the residue counts of col
float res_weight(std::int64_t a, std::int64_t b);  // 1.0f / (float(a) * float(b))

}  // namespace quorix

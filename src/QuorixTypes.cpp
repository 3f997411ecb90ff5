// QuorixTypes: averaging of frequency matrices.
#include "QuorixTypes.h"

namespace quorix {

Matrix<float> averageRPD(const std::vector<Matrix<float>>& matrices) {
  if (matrices.empty()) fatal(kFoldr1Empty);
  const float n = static_cast<float>(matrices.size());
  auto divided = [n](const Matrix<float>& m) { return m.map([n](float v) { return v / n; }); };
  // foldr1 matrixSum: start from the last matrix and add each earlier one on its left.
  Matrix<float> acc = divided(matrices.back());
  for (std::size_t i = matrices.size() - 1; i-- > 0;) acc = matrixSum(divided(matrices[i]), acc);
  return acc;
}

}  // namespace quorix

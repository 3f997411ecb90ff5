// Cdf: everything is generic in the score type and lives in the header; this unit only
// checks that the header stands on its own.
#include "Cdf.h"

#include "Cdf.h"

#include "Weights.h"

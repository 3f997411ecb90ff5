#include "SplitMix.h"

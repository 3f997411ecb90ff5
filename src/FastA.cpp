#include "FastA.h"

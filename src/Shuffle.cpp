#include "Shuffle.h"

#include "Trees.h"

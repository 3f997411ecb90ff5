#include "Notation.h"

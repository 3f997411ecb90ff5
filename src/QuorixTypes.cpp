#include "QuorixTypes.h"

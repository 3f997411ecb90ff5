#include "GetOpt.h"

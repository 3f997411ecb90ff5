#include "NewickParser.h"

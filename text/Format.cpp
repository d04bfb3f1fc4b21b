#include "text/Format.h"

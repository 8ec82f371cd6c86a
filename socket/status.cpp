#include "socket/status.h"

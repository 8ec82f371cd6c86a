#include "defaults/defaults.h"

#include <gtest/gtest.h>

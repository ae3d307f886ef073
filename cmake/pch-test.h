// The precompiled header of the test programs: the common one and GoogleTest.
#include "pch.h"

#include <gtest/gtest.h>

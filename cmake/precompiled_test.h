// The precompiled header of the unit tests.
#include "precompiled.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

// The seek now lives with the key-range walker.
#pragma once

#include "storage/common/key_range.hpp"

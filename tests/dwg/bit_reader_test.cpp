#include <gtest/gtest.h>
#include "dwg/bit_reader.h"
#include "tests/dwg/bit_writer.h"
TEST(BitReader, Placeholder) {}

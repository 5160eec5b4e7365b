// Names for the rows of a parameterised test: the row's label, with every
// character that a test name may not hold turned into '_'.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>

template <typename Case>
std::string CaseName(const testing::TestParamInfo<Case> &info)
{
    std::string label;
    for (const char *c = info.param.label; *c; ++c)
        label += isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return label;
}

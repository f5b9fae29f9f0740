#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace vadm::test {

// A table case's own label as a test name: letters and digits kept, every other run of
// characters one underscore, none at either end. The listed names then say what each case is
// and stay the same from build to build, where the default would be an index and a dump of
// the case's bytes. Labels that come out empty or twice are refused by the test framework.
[[nodiscard]] std::string case_label(std::string_view text);

// The name generator of a table whose cases carry their label as a `label` member, or else
// as a `name` member.
struct CaseName {
    template <typename Case>
    std::string operator()(const testing::TestParamInfo<Case>& info) const {
        if constexpr (requires { info.param.label; }) {
            return case_label(info.param.label);
        } else {
            return case_label(info.param.name);
        }
    }
};

}  // namespace vadm::test

#pragma once
// Test programs that run some of their own tests again in a child process (in a network
// namespace, under a mocked USB bus, with a Qt application of its own) have the child write
// its GoogleTest report beside the parent's. The test summary (scripts/ctest_summary.py)
// then counts each of those tests once, where it really ran, instead of as skipped in the
// parent.

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace testpaths {

// The option that has a child run write its report as "<parent report>.child-<tag>.xml";
// empty when the parent writes no XML report. `tag` tells apart the child runs of one
// suite (its filter does).
inline std::string childReportOption(const std::string& tag)
{
    const std::string output = GTEST_FLAG_GET(output);
    const std::string prefix = "xml:";
    const std::string suffix = ".xml";
    if (output.size() <= prefix.size() + suffix.size() || output.compare(0, prefix.size(), prefix) != 0 ||
        output.compare(output.size() - suffix.size(), suffix.size(), suffix) != 0)
        return {};
    std::string safe;
    for (const char c : tag)
        safe += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return "--gtest_output=xml:" + output.substr(prefix.size(), output.size() - prefix.size() - suffix.size()) +
           ".child-" + safe + suffix;
}

} // namespace testpaths

#pragma once
// The running system's version numbers (-1 where unknown) and its display name for the log.

#include "text/cstring.h"

#include <cstdint>

class SystemVersion
{
public:
    // Fills the numbers from the running kernel's release.
    SystemVersion();
    SystemVersion(int32_t major, int32_t minor, int32_t bugFix)
        : majorNumber(major), minorNumber(minor), bugFixNumber(bugFix) {}

    CString name() const;

    // Parses a kernel release text such as "6.1.0-18-amd64"; missing numbers stay -1.
    static SystemVersion fromRelease(const char* release);
    // The distribution's PRETTY_NAME from an os-release file, empty when there is none.
    static CString distributionName(const char* osReleasePath = "/etc/os-release");

    int32_t majorNumber = -1;
    int32_t minorNumber = -1;
    int32_t bugFixNumber = -1;
};

#include "system/versionstruct.h"

#include "core/logger.h"
#include "core/assertfunction.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/utsname.h>

SystemVersion::SystemVersion()
{
    struct utsname info {};
    if (uname(&info) == 0)
        *this = fromRelease(info.release);
}

SystemVersion SystemVersion::fromRelease(const char* release)
{
    SystemVersion v(-1, -1, -1);
    if (!release)
        return v;
    int32_t* fields[3] = {&v.majorNumber, &v.minorNumber, &v.bugFixNumber};
    const char* p = release;
    for (int i = 0; i < 3; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(*p)))
            break;
        long long n = 0;
        while (std::isdigit(static_cast<unsigned char>(*p)) && n < 100000000)
            n = n * 10 + (*p++ - '0');
        *fields[i] = static_cast<int32_t>(n);
        if (*p != '.')
            break;
        ++p;
    }
    return v;
}

CString SystemVersion::distributionName(const char* osReleasePath)
{
    std::ifstream in(osReleasePath);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("PRETTY_NAME=", 0) != 0)
            continue;
        std::string value = line.substr(12);
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        return CString(value);
    }
    return CString();
}

// "Linux <major>.<minor>[.<bug fix>]", the kernel's numbers as callers compare them, followed by
// the distribution's name in parentheses when the system names itself.
CString SystemVersion::name() const
{
    if (!(majorNumber > 0))
        triggerAssertion("majorNumber > 0", QR_ASSERT_FUNCTION, "src/system/versionstruct_linux", 30);
    CString result = CString("Linux %1.%2").arg(CString(majorNumber)).arg(CString(minorNumber));
    if (bugFixNumber >= 1)
        result += CString(".%1").arg(CString(bugFixNumber));
    static const CString distribution = distributionName();
    if (!distribution.isEmpty())
        result += CString(" (%1)").arg(distribution);
    return result;
}

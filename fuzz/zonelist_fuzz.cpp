// Feeds arbitrary bytes to the reader of the stored list of watched motion cells (a value of
// the settings file): it must stay within the bytes, never keep more cells than the bytes
// hold, and a list it reads back must survive a write and a second read unchanged.
#include <cstdint>
#include <cstdlib>
#include <unordered_set>

#include "controllers/remote/eventtriggers/ccnteventtriggers_p.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    bool absent = false;
    const std::vector<CPointx<int>> cells = CCntEventTriggersPrivate::readZoneList(CByteArray(data, size), &absent);
    if (cells.size() > size / 16)
        std::abort();
    if (absent && !cells.empty())
        std::abort();
    const std::unordered_set<CPointx<int>> set(cells.begin(), cells.end());
    bool again = true;
    const std::vector<CPointx<int>> back =
        CCntEventTriggersPrivate::readZoneList(CCntEventTriggersPrivate::writeZoneList(set), &again);
    if (again || std::unordered_set<CPointx<int>>(back.begin(), back.end()) != set)
        std::abort();
    return 0;
}

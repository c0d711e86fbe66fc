#pragma once
// Reads and writes lines of UTF-8 text on any device.

#include "io/ciodevice.h"
#include "text/cstring.h"

class CTextStream
{
public:
    enum Manipulator : int {
        endl = 0,
    };

    explicit CTextStream(CIODevice& device);

    CTextStream& operator>>(CString& line);
    CString readLine();
    CTextStream& operator<<(const CString& text);
    CTextStream& operator<<(Manipulator m);
    bool endReached() const;

private:
    CIODevice& m_device;
};

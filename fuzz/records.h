#pragma once
// The record form of the message fuzz targets' inputs: from `pos` on, records of a two-byte
// little-endian length and that many bytes (the last one cut short at the end), at most
// `most` of them. A record's first byte, when `withSelector`, comes before its length.

#include <cstddef>
#include <cstdint>

#include "io/cnetmsg.h"

template <class Fn>
void forEachRecord(const uint8_t* data, size_t size, size_t pos, int most, bool withSelector, Fn&& fn)
{
    for (int record = 0; record < most && pos < size; ++record) {
        const uint8_t selector = withSelector ? data[pos++] : 0;
        size_t length = 0;
        if (pos + 2 <= size) {
            length = data[pos] | (size_t(data[pos + 1]) << 8);
            pos += 2;
        }
        if (length > size - pos)
            length = size - pos;
        CNetMsg msg(CByteArray(data + pos, length));
        pos += length;
        fn(selector, msg);
    }
}

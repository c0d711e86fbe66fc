#pragma once
// A Canon EOS 60D's properties as the body tells them in the first event list after its
// event mode is switched on, in the body's own order (the order its DeviceInfoEx lists
// them in): each with the bytes of its value records, its description's access flags and
// the values it offers. The test camera's Canon personality is built from this table.

#include <cstdint>
#include <vector>

namespace canoneos60d {

struct Property
{
    uint16_t code = 0;
    // The description's access flags (bit 1: it may be set); 0 for a property the body
    // lists in its DeviceInfoEx but neither describes nor tells.
    uint32_t access = 0;
    // The bytes after the code of each value record of the first list: one record, several
    // for the custom functions (one group a record), none for a property that is only
    // described there.
    std::vector<std::vector<uint8_t>> values;
    // The values its description offers, each as its bytes.
    std::vector<std::vector<uint8_t>> offered;
    // The value told when the computer asks for it (RequestDevicePropValue, 0x9116 after
    // 0x9127) for a property the first list only describes (owner, artist, serial number).
    std::vector<uint8_t> asked;
};

const std::vector<Property>& properties();

// The bytes after the type of the status record (0xC1A4) that the first list holds
// between the value records and the descriptions.
std::vector<uint8_t> statusRecord();

// The histogram record's payload (type 3) of the viewfinder data for a picture: 256 steps,
// each with four 32-bit counts (the brightness, the red, the green, and the brightness
// again: the recorded block's fourth count follows the brightness, not the blue), 4,096
// bytes as the recorded block has them. The counts are of the picture decoded at a quarter
// of its size; all zero for bytes that are no picture.
std::vector<uint8_t> viewfinderHistogram(const std::vector<uint8_t>& jpeg);

} // namespace canoneos60d

#pragma once
// EXIF reading and writing over exiv2, on plain strings and bytes.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace zqi::codec {

// One EXIF component to write: an integer, a real number or a text.
struct ExifComponent {
    enum Kind { Integer, Real, Text } kind = Integer;
    int64_t integer = 0;
    double real = 0.0;
    std::string text;
};

class ExifBlock {
public:
    ExifBlock();
    ~ExifBlock();
    ExifBlock(const ExifBlock& other);
    ExifBlock& operator=(const ExifBlock& other);

    bool readFromData(std::span<const uint8_t> data);
    bool readFromFile(const std::string& path);
    // Writes the block into the image file at path, replacing its EXIF data.
    bool writeToFile(const std::string& path) const;

    bool empty() const;
    void clear();
    // EXIF orientation 1 to 8, or 0 when the block has none.
    int orientation() const;
    std::string value(const std::string& key) const;
    bool has(const std::string& key) const;
    std::vector<std::pair<std::string, std::string>> allTags() const;
    // typeId is the TIFF type code (1 byte, 2 ASCII, 3 short, 4 long, 5 rational, ...).
    bool setTag(const std::string& key, const std::vector<ExifComponent>& values, int typeId);
    // The embedded EXIF thumbnail (JPEG), empty when there is none.
    std::vector<uint8_t> thumbnail() const;

private:
    struct Data;
    std::unique_ptr<Data> d;
};

} // namespace zqi::codec

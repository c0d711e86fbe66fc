#pragma once
// EXIF metadata of an image file: reading from files, bytes and devices, the orientation,
// all tags, setting tags and writing them back into a file. CMetadata adds the
// lens and focus texts that the camera code shows.

#include "text/cstring.h"

#include <map>
#include <memory>
#include <vector>

class CByteArray;
class CByteArrayRef;
class CIODevice;
class ZQVariant;

namespace zqi::codec {
class ExifBlock;
}

class CExiv {
public:
    // TIFF type codes of a tag's components.
    enum ExifTypeId {
        etUnsignedByte = 1,
        etAsciiString = 2,
        etUnsignedShort = 3,
        etUnsignedLong = 4,
        etUnsignedRational = 5,
        etSignedShort = 8,
        etSignedLong = 9,
    };

    CExiv();
    CExiv(const CExiv& other);
    CExiv& operator=(const CExiv& other);
    virtual ~CExiv();

    // Each is true when EXIF data was read; on failure the object is empty.
    bool load(const CString& path);
    bool load(const CByteArray& data);
    bool load(const CByteArrayRef& data); // read where the bytes are, not copied
    // Reads the device from its position to the end and goes back to that position.
    bool load(CIODevice& device);

    bool empty() const;
    void clear();
    // EXIF orientation 1 to 8, or 0 when there is none.
    int getImageOrientation() const;
    // Every tag by its key ("Exif.Photo.PixelXDimension") with its value as text.
    std::map<CString, CString> allTags() const;
    bool setTag(const CString& key, const ZQVariant& value, ExifTypeId type);
    bool setTag(const CString& key, const std::vector<ZQVariant>& values, ExifTypeId type);
    // Writes the tags into the image file at path, replacing its EXIF data.
    bool save(const CString& path) const;

protected:
    const zqi::codec::ExifBlock& block() const { return *m_block; }
    zqi::codec::ExifBlock& block() { return *m_block; }

private:
    std::unique_ptr<zqi::codec::ExifBlock> m_block;
};

class CMetadata : public CExiv {
public:
    enum TagType {
        ttLensName = 1,
        ttFocalLength = 2, // text in millimetres, such as "50.0 mm"
        ttFocusInfo = 5,
    };

    // The tag's text, or an empty text when the metadata do not hold it.
    CString tagValue(TagType type) const;
};

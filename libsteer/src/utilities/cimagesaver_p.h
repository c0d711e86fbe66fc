#pragma once
// Inside the image saver: the geotag decision taken for one stored file.

#include "text/cstring.h"
#include "utilities/cimagesaver.h"
#include "utilities/clocationprovider.h"

#include <unistd.h>

namespace imagesaver {

struct GeotagPlan
{
    enum Kind { None, Exif, Sidecar };
    Kind kind = None;
    Location location;
    float direction = -1.0f;
};

// Reads the mode and the provider's fix, shows the accuracy balloons, and says which writer
// to use for a file of this extension (lower case).
GeotagPlan planGeotag(const CString& lowerExtension);

// Writes all `size` bytes to `fd` through `writer` (::write when null), going on after a
// short write or an interruption; false when a write failed.
bool writeAll(CImageSaver::WriteFunction writer, int fd, const char* data, size_t size);

// A file descriptor closed when it goes.
class Descriptor
{
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }
    void reset(int fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }
    // Closes now; false when the close reported a write error.
    bool close()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int m_fd;
};

extern const char* const kSaveFunction;
extern const char* const kSaverSource;

} // namespace imagesaver

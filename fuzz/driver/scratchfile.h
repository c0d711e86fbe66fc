#pragma once
// One private scratch file per fuzz process, made exclusively under the temporary folder the
// environment names and removed at exit, for targets whose reader takes a path rather than bytes.
#include "qrtestpaths.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace fuzzsupport {

// Owns the file's path and removes the file when the process ends. The path and its
// remover are one static object, so the remover can never outlive the path it reads.
class ScratchFile
{
public:
    ScratchFile()
    {
        m_path = testpaths::makeTempFile("qr_fuzz_");
        if (m_path.empty())
            std::abort();
    }
    ~ScratchFile() { ::unlink(m_path.c_str()); }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

inline const std::string& scratchPath()
{
    static const ScratchFile file;
    return file.path();
}

// Replaces the scratch file's content with the bytes and gives its path.
inline const std::string& writeScratch(const uint8_t* data, size_t size)
{
    const std::string& path = scratchPath();
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        std::abort();
    if (size > 0 && std::fwrite(data, 1, size, file) != size)
        std::abort();
    std::fclose(file);
    return path;
}

} // namespace fuzzsupport

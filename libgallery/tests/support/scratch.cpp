#include "support/scratch.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace gallerytest {

bool run(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

Scratch::Scratch()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "gallery-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()))
        m_path = pattern;
}

Scratch::~Scratch()
{
    std::error_code ec;
    if (!m_path.empty())
        std::filesystem::remove_all(m_path, ec);
}

} // namespace gallerytest

#include "script/cscriptresourcefilesystem.h"

#include "io/cresourcereader.h"

#include <QFileInfo>
#include <QString>

namespace {

bool hasParentStep(const std::string& path)
{
    size_t start = 0;
    while (start <= path.size()) {
        const size_t end = path.find('/', start);
        const std::string part = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (part == "..")
            return true;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return false;
}

} // namespace

CScriptResourceFileSystem::CScriptResourceFileSystem()
{
    m_path = CString(":");
}

CString CScriptResourceFileSystem::resourcePath(const CString& path)
{
    std::string text = path.toStdString();
    if (text.size() < 2 || (text[0] != '#' && text[0] != ':') || text[1] != '/' || hasParentStep(text))
        return CString();
    text[0] = ':';
    return CString(text);
}

bool CScriptResourceFileSystem::setPath(const CString& path)
{
    const CString resource = resourcePath(path);
    if (resource.isEmpty())
        return false;
    const std::string text = resource.toStdString();
    if (!QFileInfo(QString::fromUtf8(text.data(), int(text.size()))).isDir())
        return false;
    m_path = resource;
    return true;
}

std::shared_ptr<CIODevice> CScriptResourceFileSystem::openFile(const CString& relativePath) const
{
    std::string relative = relativePath.toStdString();
    if (hasParentStep(relative))
        return nullptr;
    // A full resource path names its resource whatever the root.
    const CString absolute = resourcePath(relativePath);
    if (!absolute.isEmpty()) {
        auto reader = std::make_shared<CResourceReader>();
        reader->setFileName(absolute);
        return reader->open(CIODevice::ReadOnly) ? reader : nullptr;
    }
    while (!relative.empty() && relative[0] == '/')
        relative.erase(0, 1);
    std::string root = m_path.toStdString();
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    const std::string joined = root == ":" ? ":/" + relative : root + "/" + relative;
    auto reader = std::make_shared<CResourceReader>();
    reader->setFileName(CString(joined));
    if (!reader->open(CIODevice::ReadOnly))
        return nullptr;
    return reader;
}

#include "io/cresourcereader.h"

CResourceReader::CResourceReader() = default;

CResourceReader::~CResourceReader()
{
    close();
}

void CResourceReader::setFileName(const CString& name)
{
    m_name = name;
}

int CResourceReader::deviceType() const
{
    return dtResource;
}

bool CResourceReader::open(unsigned int mode)
{
    if (mode != ReadOnly || m_file.isOpen())
        return false;
    std::string name = m_name.toStdString();
    if (!name.empty() && name[0] == '#')
        name[0] = ':';
    if (name.empty() || name[0] != ':')
        name.insert(name.begin(), ':');
    // Only names in the resource system are ever opened, never disk files.
    m_file.setFileName(QString::fromUtf8(name.data(), static_cast<int>(name.size())));
    return m_file.open(QIODevice::ReadOnly);
}

void CResourceReader::close()
{
    if (m_file.isOpen())
        m_file.close();
}

bool CResourceReader::isOpen() const
{
    return m_file.isOpen();
}

int CResourceReader::write(const void*, int)
{
    return -1;
}

int CResourceReader::read(void* buffer, int count)
{
    if (!m_file.isOpen())
        return -1;
    if (count <= 0 || !buffer)
        return 0;
    return static_cast<int>(m_file.read(static_cast<char*>(buffer), count));
}

int CResourceReader::seek(int64_t position)
{
    if (!m_file.isOpen())
        return -1;
    return m_file.seek(position) ? 0 : -1;
}

int64_t CResourceReader::pos() const
{
    if (!m_file.isOpen())
        return 0;
    return m_file.pos();
}

uint64_t CResourceReader::size() const
{
    if (!m_file.isOpen())
        return 0;
    return static_cast<uint64_t>(m_file.size());
}

CByteArray CResourceReader::readResourceFile(const CString& name)
{
    CResourceReader reader;
    reader.setFileName(name);
    if (!reader.open(ReadOnly))
        return CByteArray();
    return reader.readAll();
}

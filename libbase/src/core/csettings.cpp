#include "core/csettings.h"

#include "core/capplication.h"
#include "core/logger.h"
#include "core/logfunction.h"
#include "io/cfile.h"
#include "io/cfileinfo.h"
#include "io/ctemporaryfile.h"
#include "os/csettingsos_qt.h"
#include "text/xmlparse.h"

#include <tinyxml.h>

#include <cstdio>
#include <mutex>
#include <new>
#include <unistd.h>

namespace {

const char* keyText(const CString& key)
{
    return key.isEmpty() ? "" : key.data();
}

// An XML element name: a letter, "_" or ":" (or any non-ASCII byte) first, then also
// digits, "-" and ".". Anything else would make the root element unreadable.
bool isXmlName(const CString& name)
{
    const char* text = name.data();
    const size_t size = static_cast<size_t>(name.dataSize());
    if (!text || size == 0)
        return false;
    for (size_t i = 0; i < size; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0x80;
        const bool other = (c >= '0' && c <= '9') || c == '-' || c == '.';
        if (!letter && !(i > 0 && other))
            return false;
    }
    return true;
}

// Puts `text` at `path` through a private file beside it and a rename, so a failed
// write never leaves a cut file in place of the old one.
bool writeFileReplacing(const CString& path, const std::string& text)
{
    const CString folder = CFileInfo(path).absoluteDirPath();
    CTemporaryFile file(folder, true);
    if (!file.isOpen()) {
        Logger() << QR_LOG_FUNCTION << "Cannot create a file in" << folder << ":" << file.errorString();
        return false;
    }
    const int written = text.empty() ? 0 : file.write(text.data(), static_cast<int>(text.size()));
    file.flush();
    bool ok = written == static_cast<int>(text.size()) && file.errorCode() == 0;
    file.close();
    ok = ok && file.errorCode() == 0;
    if (ok)
        ok = file.rename(path);
    if (!ok) {
        Logger() << QR_LOG_FUNCTION << "Cannot write the settings file" << path << ":" << file.errorString();
        return false;
    }
    file.makePersistent();
    return true;
}

} // namespace

CSettings::CSettings(bool ownFile)
    : m_ownFile(ownFile)
    , m_version("1.0")
    , m_modified(false)
{
    if (!m_ownFile)
        m_backend = std::make_shared<CSettingsOs_Qt>();
}

CSettings::~CSettings()
{
    // The process's own-file object is the application's; a dying one saves that.
    if (!m_backend && cApp())
        cApp()->settings().save();
}

void CSettings::setValue(const char* key, const ZQVariant& value)
{
    if (m_backend) {
        m_backend->setValue(key, value);
        return;
    }
    std::lock_guard<CMutex> guard(m_mutex);
    m_values[CString(key ? key : "")] = value;
    m_modified = true;
}

void CSettings::setValue(const CString& key, const ZQVariant& value)
{
    setValue(keyText(key), value);
}

ZQVariant CSettings::value(const char* key, const ZQVariant& defaultValue) const
{
    if (m_backend)
        return m_backend->value(key, defaultValue);
    std::lock_guard<CMutex> guard(m_mutex);
    const auto it = m_values.find(CString(key ? key : ""));
    return it != m_values.end() ? it->second : defaultValue;
}

ZQVariant CSettings::value(const CString& key, const ZQVariant& defaultValue) const
{
    return value(keyText(key), defaultValue);
}

bool CSettings::wipe()
{
    if (m_backend)
        return m_backend->wipe();
    std::lock_guard<CMutex> guard(m_mutex);
    m_values.clear();
    m_modified = true;
    return true;
}

void CSettings::setFileName(const CString& path)
{
    std::lock_guard<CMutex> guard(m_mutex);
    m_fileName = CFileInfo(path).absolutePath();
}

CString CSettings::fileName() const
{
    std::lock_guard<CMutex> guard(m_mutex);
    return m_fileName;
}

void CSettings::setApplicationName(const CString& name)
{
    std::lock_guard<CMutex> guard(m_mutex);
    m_applicationName = name;
}

CString CSettings::applicationName() const
{
    std::lock_guard<CMutex> guard(m_mutex);
    return m_applicationName;
}

void CSettings::setSetingsVersion(const CString& version)
{
    std::lock_guard<CMutex> guard(m_mutex);
    m_version = version;
}

CString CSettings::settingsVersion() const
{
    std::lock_guard<CMutex> guard(m_mutex);
    return m_version;
}

bool CSettings::save()
{
    std::lock_guard<CMutex> guard(m_mutex);
    if (!m_modified)
        return true;

    if (m_fileName.isEmpty()) {
        Logger() << QR_LOG_FUNCTION << "No file name set";
        return false;
    }
    if (!isXmlName(m_applicationName)) {
        Logger() << QR_LOG_FUNCTION << "The application name" << m_applicationName
                 << "cannot name the root element";
        return false;
    }

    TiXmlDocument document;
    document.LinkEndChild(new TiXmlDeclaration("1.0", "utf-8", ""));
    auto* root = new TiXmlElement(keyText(m_applicationName));
    root->SetAttribute("ver", keyText(m_version));
    document.LinkEndChild(root);

    for (const auto& [key, value] : m_values) {
        if (value.type() == ZQVariant::Invalid)
            continue;
        if (value.type() == ZQVariant::ByteArray) {
            auto* element = new TiXmlElement("data");
            element->SetAttribute("name", keyText(key));
            element->SetAttribute("data", keyText(value.toByteArray().generateDump(false)));
            root->LinkEndChild(element);
            continue;
        }
        auto* element = new TiXmlElement("value");
        element->SetAttribute("name", keyText(key));
        if (value.type() == ZQVariant::Double) {
            char number[64];
            std::snprintf(number, sizeof(number), "%g", value.toDouble(true));
            element->SetAttribute("value", number);
        } else {
            element->SetAttribute("value", keyText(value.toString()));
        }
        root->LinkEndChild(element);
    }

    TiXmlPrinter printer;
    printer.SetIndent("    ");
    printer.SetLineBreak("\n");
    document.Accept(&printer);
    if (!writeFileReplacing(m_fileName, printer.Str()))
        return false;

    m_modified = false;
    return true;
}

bool CSettings::load()
{
    std::lock_guard<CMutex> guard(m_mutex);
    m_values.clear();

    if (m_fileName.isEmpty())
        return false;
    CFile file(m_fileName);
    if (!file.open(CIODevice::ReadOnly))
        return false;
    CByteArray bytes = file.readAll();
    file.close();
    if (bytes.getSize() == 0)
        return false;

    TiXmlDocument document;
    if (const size_t repaired = parseXmlText(document, bytes.getData(), bytes.getSize()))
        Logger() << QR_LOG_FUNCTION << "Invalid UTF-8 in" << m_fileName << "replaced in" << repaired
                 << "places";
    if (document.Error())
        return false;

    const TiXmlNode* node = document.FirstChild();
    if (node && node->ToDeclaration())
        node = node->NextSibling();
    const TiXmlElement* root = node ? node->ToElement() : nullptr;
    if (!root)
        return false;

    m_applicationName = CString(root->Value());
    const char* version = root->Attribute("ver");
    m_version = CString(version ? version : "");

    if (!root->FirstChild())
        return false;

    for (const TiXmlNode* child = root->FirstChild(); child; child = child->NextSibling()) {
        const TiXmlElement* element = child->ToElement();
        if (!element)
            continue;
        const char* name = element->Attribute("name");
        if (!name || !*name)
            continue;
        const CString key(name);
        if (m_values.count(key))
            continue;
        const char* valueText = element->Attribute("value");
        const char* dataText = element->Attribute("data");
        ZQVariant value;
        if (valueText && *valueText)
            value = ZQVariant(CString(valueText));
        else if (dataText && *dataText)
            value = ZQVariant(CByteArray(CString(dataText)));
        else
            value = ZQVariant(CString());
        m_values.emplace(key, value);
    }
    return true;
}

void CSettings::reportTruncatedContainer(uint64_t count, uint64_t fits)
{
    Logger() << "CSettings: a stored container claims" << count << "elements, but its bytes hold at most" << fits
             << "; reading only what is there";
}

#pragma once
// The key/value store of preferences: either its own XML file, or the application's ini file.

#include "core/serialization.h"
#include "core/zqvariant.h"
#include "io/cbinarystream.h"
#include "io/cmemorydevice.h"
#include "math/point.h"
#include "text/cstring.h"
#include "thread/cmutex.h"

#include <map>
#include <memory>
#include <unordered_set>
#include <vector>

class CSettingsOs;

class CSettings
{
public:
    // ownFile true: an in-memory map read from and written to an XML file; false: every
    // call goes to the ini file of the common folder.
    explicit CSettings(bool ownFile);
    ~CSettings();

    CSettings(const CSettings&) = delete;
    CSettings& operator=(const CSettings&) = delete;

    void setValue(const char* key, const ZQVariant& value);
    void setValue(const CString& key, const ZQVariant& value);
    ZQVariant value(const char* key, const ZQVariant& defaultValue) const;
    ZQVariant value(const CString& key, const ZQVariant& defaultValue) const;
    bool wipe();

    void setFileName(const CString& path);
    CString fileName() const;
    void setApplicationName(const CString& name);
    CString applicationName() const;
    void setSetingsVersion(const CString& version);
    CString settingsVersion() const;

    // Own-file mode only. load() empties the map first and is false when the file is
    // missing, empty or malformed; save() writes a modified map and is false when the
    // file could not be written (the map then stays modified).
    bool load();
    bool save();

    // A whole container stored as one byte array in the binary form of its elements.
    template <typename Container>
    void setValue(const CString& key, const Container& values)
    {
        CByteArray bytes;
        {
            CMemoryDevice device(&bytes);
            CBinaryStream stream(&device);
            stream << static_cast<uint32_t>(values.size());
            for (const auto& element : values)
                Serializer<ZQVariant>::serialize(stream, ZQVariant(element));
        }
        setValue(key, ZQVariant(bytes));
    }

    template <typename Container>
    Container value(const CString& key) const
    {
        return containerFromBytes<Container>(value(key, ZQVariant()).toByteArray());
    }

    // Rebuilds a container from its stored bytes; a count larger than the bytes can hold
    // is cut to what is there.
    template <typename Container>
    static Container containerFromBytes(const CByteArray& bytes)
    {
        Container result;
        if (bytes.getSize() == 0)
            return result;
        CByteArray source(bytes);
        CMemoryDevice device(&source);
        CBinaryStream stream(&device);
        uint32_t count = 0;
        stream >> count;
        const uint64_t fits = device.bytesLeft() / kSmallestElement;
        if (count > fits)
            reportTruncatedContainer(count, fits);
        for (uint64_t i = 0; i < count && device.bytesLeft() >= kSmallestElement; ++i)
            result.insert(result.end(), Serializer<ZQVariant>::deserialize(stream));
        return result;
    }

private:
    // Every stored element takes at least its tag and its type code.
    static constexpr uint64_t kSmallestElement = 8;
    static void reportTruncatedContainer(uint64_t count, uint64_t fits);

    mutable CMutex m_mutex;
    bool m_ownFile;
    CString m_fileName;
    CString m_applicationName;
    CString m_version;
    std::map<CString, ZQVariant> m_values;
    std::shared_ptr<CSettingsOs> m_backend;
    bool m_modified;
};

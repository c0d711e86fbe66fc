#include "core/capplication.h"
#include "core/csettings.h"
#include "os/csettingsos_qt.h"

#include "support/appfixture.h"
#include "support/logcapture.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointF>
#include <QSettings>
#include <QSizeF>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

namespace {

std::string str(const CString& s)
{
    return s.toStdString();
}

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

CByteArray bytesOf(const std::string& s)
{
    CByteArray result;
    result.append(s.data(), s.size());
    return result;
}

std::string hexOf(const CByteArray& bytes)
{
    return str(bytes.generateDump(false));
}

} // namespace

// ---- Own-file mode: the XML settings file ----

TEST(SettingsXml, WritesTheExactFileShape)
{
    TempFolder tmp;
    const std::string path = tmp.file("settings.xml");
    CSettings settings(true);
    settings.setFileName(CString(path));
    settings.setApplicationName(CString("QuorvanRemote"));

    CStringList list;
    list.push_back(CString("a"));
    list.push_back(CString("b"));
    settings.setValue("Z/Int", ZQVariant(-42));
    settings.setValue("A/Double", ZQVariant(0.1234567));
    settings.setValue("B/Bool", ZQVariant(true));
    settings.setValue(CString("C/Text"), ZQVariant(CString("say \"<hi>\" & go")));
    settings.setValue("D/Bytes", ZQVariant(bytesOf(std::string("\x00\xab\x10", 3))));
    settings.setValue("E/Empty", ZQVariant(CString()));
    settings.setValue("F/Invalid", ZQVariant());
    ASSERT_TRUE(settings.save());

    const std::string expected = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n"
                                 "<QuorvanRemote ver=\"1.0\">\n"
                                 "    <value name=\"A/Double\" value=\"0.123457\" />\n"
                                 "    <value name=\"B/Bool\" value=\"" + str(ZQVariant(true).toString()) + "\" />\n"
                                 // A value holding a double quote is put in single quotes.
                                 "    <value name=\"C/Text\" value='say &quot;&lt;hi&gt;&quot; &amp; go' />\n"
                                 "    <data name=\"D/Bytes\" data=\"00ab10\" />\n"
                                 "    <value name=\"E/Empty\" value=\"\" />\n"
                                 "    <value name=\"Z/Int\" value=\"-42\" />\n"
                                 "</QuorvanRemote>\n";
    EXPECT_EQ(slurp(path), expected);
    // The invalid value is left out of the file but kept in memory.
    EXPECT_EQ(settings.value("F/Invalid", ZQVariant(7)).type(), ZQVariant::Invalid);

    CSettings reader(true);
    reader.setFileName(CString(path));
    ASSERT_TRUE(reader.load());
    EXPECT_EQ(str(reader.applicationName()), "QuorvanRemote");
    EXPECT_EQ(str(reader.settingsVersion()), "1.0");
    struct Back {
        const char* key;
        ZQVariant::Type type;
        std::string text;
    };
    const Back back[] = {
        {"A/Double", ZQVariant::String, "0.123457"},
        {"C/Text", ZQVariant::String, "say \"<hi>\" & go"},
        {"E/Empty", ZQVariant::String, ""},
        {"Z/Int", ZQVariant::String, "-42"},
    };
    for (const Back& b : back) {
        const ZQVariant v = reader.value(b.key, ZQVariant());
        EXPECT_EQ(v.type(), b.type) << b.key;
        EXPECT_EQ(str(v.toString()), b.text) << b.key;
    }
    EXPECT_EQ(reader.value("Z/Int", ZQVariant()).toInt32(), -42);
    EXPECT_TRUE(reader.value("B/Bool", ZQVariant()).toBool());
    const ZQVariant bytes = reader.value("D/Bytes", ZQVariant());
    EXPECT_EQ(bytes.type(), ZQVariant::ByteArray);
    EXPECT_EQ(hexOf(bytes.toByteArray()), "00ab10");
    EXPECT_EQ(reader.value("F/Invalid", ZQVariant(5)).toInt32(), 5);
}

TEST(SettingsXml, LoadTable)
{
    struct Case {
        const char* name;
        std::string file;
        bool loads;
        const char* appName;
        const char* version;
        std::vector<std::pair<const char*, const char*>> values;
    };
    const auto repeated = [](const char* piece, int times) {
        std::string text;
        for (int i = 0; i < times; ++i)
            text += piece;
        return text;
    };
    std::vector<Case> cases = {
        {"first of a name wins, empty names skipped, other nodes ignored",
         "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<App ver=\"2\">\n<!-- c -->\n<value name=\"k\" value=\"1\" />\n"
         "<value name=\"k\" value=\"2\" />\n<value name=\"\" value=\"x\" />\n<other name=\"o\" />\n</App>\n",
         true, "App", "2", {{"k", "1"}, {"o", ""}}},
        {"no declaration, no version", "<Root><value name=\"a\" value=\"b\"/></Root>", true, "Root", "",
         {{"a", "b"}}},
        {"root without children", "<?xml version=\"1.0\" ?><Named ver=\"3\"/>", false, "Named", "3", {}},
        {"malformed", "<App><value name=\"a\"", false, "", "1.0", {}},
        {"text before the root", "hello", false, "", "1.0", {}},
        {"empty file", "", false, "", "1.0", {}},
        // Text that ends inside a cut-off character must not carry the reader past the end.
        {"cut after a four-byte lead", "<aaaaaaaaaaaaaaaaaaaa b=\"\xF4", false, "", "1.0", {}},
        {"cut after a three-byte lead", "<a b=\"\xE2\x82", false, "", "1.0", {}},
        {"cut inside a name", "<App\xF0\x9F", false, "", "1.0", {}},
        // Broken sequences inside a readable file become U+FFFD; whole ones stay.
        {"broken bytes are replaced",
         "<App><value name=\"k\" value=\"a\xFF" "b\xC0\xAF" "c\xED\xA0\x80" "d\xF4\x90\x80\x80\" />"
         "<value name=\"w\" value=\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xE2\x82\" /></App>",
         true, "App", "",
         {{"k", "a\xEF\xBF\xBD" "b\xEF\xBF\xBD\xEF\xBF\xBD" "c\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
                "d\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
          {"w", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBF\xBD"}}},
    };
    // A damaged file of elements nested far deeper than the parser's own recursion bears is
    // refused before it is parsed.
    cases.push_back({"nested 60,000 deep",
                     "<App><value name=\"a\" value=\"b\"/>" + repeated("<n>", 60000) + repeated("</n>", 60000)
                         + "</App>",
                     false, "", "1.0", {}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder tmp;
        CSettings settings(true);
        settings.setValue("stale", ZQVariant(1));
        settings.setFileName(CString(tmp.write("s.xml", c.file)));
        EXPECT_EQ(settings.load(), c.loads);
        EXPECT_EQ(str(settings.applicationName()), c.appName);
        EXPECT_EQ(str(settings.settingsVersion()), c.version);
        EXPECT_EQ(settings.value("stale", ZQVariant()).type(), ZQVariant::Invalid);
        for (const auto& [key, text] : c.values)
            EXPECT_EQ(str(settings.value(key, ZQVariant(CString("absent"))).toString()), text) << key;
    }

    CSettings noName(true);
    EXPECT_FALSE(noName.load());
    noName.setFileName(CString("/nonexistent/folder/s.xml"));
    EXPECT_FALSE(noName.load());
}

TEST(SettingsXml, SaveWritesOnlyWhenModifiedAndReportsFailures)
{
    TempFolder tmp;
    const std::string path = tmp.write("s.xml", "<App ver=\"1\">\n<value name=\"a\" value=\"b\" />\n</App>\n");
    {
        CSettings settings(true);
        settings.setFileName(CString(path));
        ASSERT_TRUE(settings.load());
        std::filesystem::permissions(path, std::filesystem::perms::owner_read);
        EXPECT_TRUE(settings.save()); // clean: the file is not touched
        EXPECT_EQ(slurp(path), "<App ver=\"1\">\n<value name=\"a\" value=\"b\" />\n</App>\n");
        std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }

    struct Case {
        const char* name;
        std::string file;
        const char* appName;
    };
    const Case failures[] = {
        {"folder missing", tmp.file("missing/s.xml"), "App"},
        {"no file name", "", "App"},
        {"application name empty", tmp.file("a.xml"), ""},
        {"application name not an XML name", tmp.file("b.xml"), "1 bad<name"},
    };
    for (const Case& c : failures) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        CSettings settings(true);
        settings.setFileName(CString(c.file));
        settings.setApplicationName(CString(c.appName));
        settings.setValue("k", ZQVariant(1));
        EXPECT_FALSE(settings.save());
        EXPECT_FALSE(log.lines().empty());
        if (!c.file.empty()) {
            EXPECT_FALSE(std::filesystem::exists(c.file));
        }
        // Still modified: once the problem is gone, the next save writes.
        if (std::string(c.name) == "folder missing") {
            std::filesystem::create_directory(tmp.file("missing"));
            EXPECT_TRUE(settings.save());
            EXPECT_TRUE(std::filesystem::exists(c.file));
        }
    }

    // A write that cannot be put in place leaves what is there and no stray file.
    const std::string folderInTheWay = tmp.makeFolder("in-the-way");
    CSettings settings(true);
    settings.setFileName(CString(folderInTheWay));
    settings.setApplicationName(CString("App"));
    settings.setValue("new", ZQVariant(2));
    EXPECT_FALSE(settings.save());
    EXPECT_TRUE(std::filesystem::is_directory(folderInTheWay));
    size_t entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(tmp.path()))
        entries += entry.path().filename().string().rfind("ZqTmp", 0) == 0 ? 1 : 0;
    EXPECT_EQ(entries, 0u);
}

TEST(SettingsXml, WipeAndStateAreGuarded)
{
    TempFolder tmp;
    CSettings settings(true);
    EXPECT_EQ(str(settings.settingsVersion()), "1.0");
    settings.setSetingsVersion(CString("4.2"));
    settings.setApplicationName(CString("App"));
    settings.setFileName(CString(tmp.file("w.xml")));
    EXPECT_EQ(str(settings.fileName()), tmp.file("w.xml"));
    settings.setValue("a", ZQVariant(1));
    EXPECT_TRUE(settings.wipe());
    EXPECT_EQ(settings.value("a", ZQVariant(9)).toInt32(), 9);
    ASSERT_TRUE(settings.save());
    EXPECT_EQ(slurp(tmp.file("w.xml")), "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<App ver=\"4.2\" />\n");
    struct stat st {};
    ASSERT_EQ(::stat(tmp.file("w.xml").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// ---- Container values ----

TEST(SettingsContainers, BinaryFormOfAPointSet)
{
    CSettings settings(true);
    std::unordered_set<CPointx<int>> cells = {CPointx<int>(1, 2), CPointx<int>(3, 0)};
    settings.setValue(CString("Grid"), cells);
    const CByteArray bytes = settings.value("Grid", ZQVariant()).toByteArray();
    ASSERT_EQ(bytes.getSize(), 36u);

    // The count, then per cell: tag 0, type 9 and two floats; in the set's own order.
    std::vector<std::pair<float, float>> order;
    for (const CPointx<int>& p : cells)
        order.emplace_back(float(p.x_sc()), float(p.y_sc()));
    const auto* raw = static_cast<const unsigned char*>(bytes.getData());
    auto u32 = [&](size_t at) { return uint32_t(raw[at]) | uint32_t(raw[at + 1]) << 8 | uint32_t(raw[at + 2]) << 16 | uint32_t(raw[at + 3]) << 24; };
    auto f32 = [&](size_t at) { const uint32_t v = u32(at); float f; std::memcpy(&f, &v, 4); return f; };
    EXPECT_EQ(u32(0), 2u);
    for (size_t i = 0; i < 2; ++i) {
        const size_t at = 4 + i * 16;
        EXPECT_EQ(u32(at), 0u);
        EXPECT_EQ(u32(at + 4), 9u);
        EXPECT_EQ(f32(at + 8), order[i].first);
        EXPECT_EQ(f32(at + 12), order[i].second);
    }

    const std::vector<ZQVariant> back = settings.value<std::vector<ZQVariant>>(CString("Grid"));
    ASSERT_EQ(back.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(back[i].type(), ZQVariant::Point);
        EXPECT_EQ(back[i].toPointf().x_sc(), order[i].first);
        EXPECT_EQ(back[i].toPointf().y_sc(), order[i].second);
    }
    EXPECT_TRUE(settings.value<std::vector<ZQVariant>>(CString("Absent")).empty());
}

TEST(SettingsContainers, RoundTripOfEveryStorableType)
{
    CSettings settings(true);
    const std::vector<ZQVariant> values = {
        ZQVariant(-5), ZQVariant(7u), ZQVariant(2.5), ZQVariant(true), ZQVariant(CString("t\xc3\xa9xt")),
        ZQVariant(bytesOf("ab")), ZQVariant(CSizex<float>(1.5f, 2.5f)), ZQVariant(CPointx<float>(-1, 4)),
    };
    settings.setValue(CString("List"), values);
    const std::vector<ZQVariant> back = settings.value<std::vector<ZQVariant>>(CString("List"));
    ASSERT_EQ(back.size(), values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        EXPECT_EQ(back[i].type(), values[i].type()) << i;
        EXPECT_TRUE(back[i] == values[i]) << i;
    }
}

TEST(SettingsContainers, MalformedBytesAreBounded)
{
    struct Case {
        const char* name;
        std::string hex;
        size_t elements;
        const char* logged;
    };
    const Case cases[] = {
        {"count far beyond the bytes", "ffffffff", 0, "claims"},
        {"count beyond one element", "03000000" "00000000" "01000000" "0500000000000000", 1, "claims"},
        {"unsupported type", "01000000" "00000000" "06000000", 1, "Unsupported ZQVariant type"},
        {"wrong tag", "01000000" "07000000" "04000000" "01", 1, "type == stZqVariant"},
        {"short value", "01000000" "00000000" "01000000" "0500", 1, "bytesRead == sizeof(T)"},
        {"string longer than the bytes", "01000000" "00000000" "05000000" "ffffff7f" "41", 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        const auto back = CSettings::containerFromBytes<std::vector<ZQVariant>>(CByteArray(CString(c.hex.c_str())));
        EXPECT_EQ(back.size(), c.elements);
        if (*c.logged) {
            EXPECT_TRUE(log.contains(c.logged));
        }
    }
}

// ---- System mode: the ini file through QSettings ----

class SettingsIni : public ::testing::Test
{
protected:
    void SetUp() override
    {
        app = std::make_unique<CApplication>();
        QCoreApplication::setApplicationName(QStringLiteral("Foo"));
        iniPath = str(app->commonPath()) + "Foo.ini";
    }
    void TearDown() override { app.reset(); }

    PrivateDataHome home;
    std::unique_ptr<CApplication> app;
    std::string iniPath;
};

TEST_F(SettingsIni, WrittenHereReadBySeparateQSettings)
{
    EXPECT_EQ(CSettingsOs_Qt::iniFilePath().toStdString(), iniPath);
    {
        CSettings settings(false);
        settings.setValue("G/Int", ZQVariant(-3));
        settings.setValue("G/UInt", ZQVariant(4000000000u));
        settings.setValue("G/Double", ZQVariant(0.25));
        settings.setValue("G/Bool", ZQVariant(true));
        settings.setValue(CString("G/Text"), ZQVariant(CString("gr\xc3\xbc\xc3\x9f" "e, = [x]")));
        settings.setValue("G/Bytes", ZQVariant(bytesOf(std::string("\x00\x01\xff", 3))));
        settings.setValue("G/Size", ZQVariant(CSizex<float>(1.5f, 2)));
        settings.setValue("G/Point", ZQVariant(CPointx<float>(3, -4.5f)));
    }
    ASSERT_TRUE(std::filesystem::exists(iniPath));
    QSettings other(QString::fromStdString(iniPath), QSettings::IniFormat);
    EXPECT_EQ(other.value("G/Int").toLongLong(), -3);
    EXPECT_EQ(other.value("G/UInt").toULongLong(), 4000000000ull);
    EXPECT_EQ(other.value("G/Double").toDouble(), 0.25);
    EXPECT_TRUE(other.value("G/Bool").toBool());
    EXPECT_EQ(other.value("G/Text").toString().toStdString(), "gr\xc3\xbc\xc3\x9f" "e, = [x]");
    EXPECT_EQ(other.value("G/Bytes").toByteArray(), QByteArray("\x00\x01\xff", 3));
    EXPECT_EQ(other.value("G/Size").toSizeF(), QSizeF(1.5, 2));
    EXPECT_EQ(other.value("G/Point").toPointF(), QPointF(3, -4.5));
}

TEST_F(SettingsIni, WrittenBySeparateQSettingsReadHere)
{
    {
        QSettings other(QString::fromStdString(iniPath), QSettings::IniFormat);
        other.setValue("Language", QStringLiteral("German"));
        other.setValue("Steps", 12);
        other.setValue("Flag", true);
        other.setValue("Bytes", QByteArray("\x00z", 2));
        other.setValue("Size", QSize(3, 4));
        other.setValue("Point", QPointF(0.5, 1));
    }
    CSettings settings(false);
    EXPECT_EQ(str(settings.value("Language", ZQVariant(CString("default"))).toString()), "German");
    // After a restart numbers and booleans come back as text, which converts.
    EXPECT_EQ(settings.value("Steps", ZQVariant(0)).toInt32(), 12);
    EXPECT_TRUE(settings.value("Flag", ZQVariant(false)).toBool());
    const ZQVariant bytes = settings.value("Bytes", ZQVariant());
    EXPECT_EQ(bytes.type(), ZQVariant::ByteArray);
    EXPECT_EQ(hexOf(bytes.toByteArray()), "007a");
    const ZQVariant size = settings.value("Size", ZQVariant());
    EXPECT_EQ(size.type(), ZQVariant::Size);
    EXPECT_EQ(size.toSize().width(), 3);
    const ZQVariant point = settings.value("Point", ZQVariant());
    EXPECT_EQ(point.type(), ZQVariant::Point);
    EXPECT_EQ(point.toPointf().x_sc(), 0.5f);
}

TEST_F(SettingsIni, DefaultsTypesAndUnstorableValues)
{
    CSettings settings(false);
    struct Case {
        ZQVariant defaultValue;
        ZQVariant::Type type;
    };
    const Case cases[] = {
        {ZQVariant(5), ZQVariant::Int},
        {ZQVariant(5u), ZQVariant::Int},
        {ZQVariant(CSizex<float>(1, 2)), ZQVariant::Size},
        {ZQVariant(CPointx<float>(1, 2)), ZQVariant::Point},
        {ZQVariant(1.5), ZQVariant::Double},
        {ZQVariant(false), ZQVariant::Bool},
        {ZQVariant(), ZQVariant::Invalid},
    };
    for (const Case& c : cases) {
        const ZQVariant v = settings.value("Absent", c.defaultValue);
        EXPECT_EQ(v.type(), c.type);
    }
    EXPECT_EQ(settings.value("Absent", ZQVariant(5)).toInt32(), 5);

    // The same process reads its own integers back as Int.
    settings.setValue("U", ZQVariant(9u));
    EXPECT_EQ(settings.value("U", ZQVariant()).type(), ZQVariant::Int);
    EXPECT_EQ(settings.value("U", ZQVariant()).toInt32(), 9);

    CStringList list;
    list.push_back(CString("x"));
    LogCapture log;
    settings.setValue("L", ZQVariant(list));
    EXPECT_TRUE(log.contains("Unknown value type"));
    EXPECT_EQ(settings.value("L", ZQVariant()).type(), ZQVariant::Invalid);
    EXPECT_EQ(settings.value("L2", ZQVariant(list)).type(), ZQVariant::Invalid);
    EXPECT_TRUE(log.contains("Unknown ZQVariant type"));

    EXPECT_TRUE(settings.wipe());
    EXPECT_EQ(settings.value("U", ZQVariant(1)).toInt32(), 1);
}

TEST_F(SettingsIni, FileNameFromTheApplicationProperty)
{
    static int argc = 1;
    static char name[] = "settings_test";
    static char* argv[] = {name, nullptr};
    QCoreApplication qt(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Foo"));
    EXPECT_EQ(CSettingsOs_Qt::iniFilePath().toStdString(), iniPath);
    qt.setProperty("IniFileName", QStringLiteral("Custom.ini"));
    EXPECT_EQ(CSettingsOs_Qt::iniFilePath().toStdString(), str(app->commonPath()) + "Custom.ini");
    {
        CSettings settings(false);
        settings.setValue("k", ZQVariant(1));
    }
    EXPECT_TRUE(std::filesystem::exists(str(app->commonPath()) + "Custom.ini"));
}

TEST_F(SettingsIni, IniFileIsTheUsersAlone)
{
    auto mode = [this] {
        struct stat st {};
        return ::stat(iniPath.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
    };
    // Made by the first write, and one that another program left readable by all.
    {
        CSettings settings(false);
        settings.setValue("k", ZQVariant(1));
    }
    EXPECT_EQ(mode(), 0600u);
    ASSERT_EQ(::chmod(iniPath.c_str(), 0644), 0);
    {
        CSettings settings(false);
        settings.setValue("k", ZQVariant(2));
    }
    EXPECT_EQ(mode(), 0600u);
    CSettings settings(false);
    EXPECT_EQ(settings.value("k", ZQVariant()).toInt32(), 2);
}

TEST(SettingsIniWithoutApplication, ReportsAndKeepsNoFile)
{
    LogCapture log;
    EXPECT_TRUE(CSettingsOs_Qt::iniFilePath().isEmpty());
    EXPECT_TRUE(log.contains("cApp()"));
    CSettings settings(false);
    settings.setValue("k", ZQVariant(1));
    EXPECT_EQ(settings.value("k", ZQVariant()).toInt32(), 1);
}

TEST_F(SettingsIni, UnwritableIniFileIsReported)
{
    // The common folder lies under a plain file, so the ini file cannot be made.
    const std::string blocker = home.folder().write("blocker", "x");
    app->setCommonPath(CString(blocker + "/"));
    LogCapture log;
    {
        CSettings settings(false);
        settings.setValue("k", ZQVariant(1));
    }
    EXPECT_TRUE(log.contains("Cannot write the settings file"));
}

TEST_F(SettingsIni, ContainersAreByteArraysInTheIniFile)
{
    const std::vector<ZQVariant> values = {ZQVariant(3), ZQVariant(CString("x"))};
    {
        CSettings settings(false);
        settings.setValue(CString("List"), values);
    }
    {
        QSettings other(QString::fromStdString(iniPath), QSettings::IniFormat);
        const QByteArray raw = other.value("List").toByteArray();
        // Count 2; Int 3 as tag, type and 64-bit value; String "x" as tag, type, count 2, "x\0".
        const QByteArray expected("\x02\x00\x00\x00"
                                  "\x00\x00\x00\x00\x01\x00\x00\x00\x03\x00\x00\x00\x00\x00\x00\x00"
                                  "\x00\x00\x00\x00\x05\x00\x00\x00\x02\x00\x00\x00x\x00",
                                  4 + 16 + 14);
        EXPECT_EQ(raw.toHex().toStdString(), expected.toHex().toStdString());
    }
    CSettings settings(false);
    const std::vector<ZQVariant> back = settings.value<std::vector<ZQVariant>>(CString("List"));
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].type(), ZQVariant::Int);
    EXPECT_EQ(back[0].toInt32(), 3);
    EXPECT_EQ(str(back[1].toString()), "x");
}

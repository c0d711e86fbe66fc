// Every message key the program's code can hand to the translator has an English text in
// app/languages/English.lng, so no raw key ever reaches the screen. The keys are read from
// the sources themselves: literals named like keys, literals given to the translate,
// balloon and message calls, the translatable texts of the forms and the texts of the GUI
// XML descriptions.
#include "qrtestpaths.h"
#include "text/ctranslator.h"

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTemporaryFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

namespace {

// A key is one word of letters and digits joined by "_" or ".", such as CC_Image_Save_Failed
// or CheckForUpdates.Downloading; plain English such as "Not available in this build" is
// shown as it is when no translation has it.
#define KEY_SHAPE "[A-Za-z][A-Za-z0-9]*(?:[._][A-Za-z0-9]+)+"

// One way a key reaches the translator: the files it is found in and the pattern whose
// first group is the key.
struct KeyRule
{
    const char* name;
    QStringList suffixes;
    QRegularExpression pattern;
};

const std::vector<KeyRule>& keyRules()
{
    static const std::vector<KeyRule> rules = {
        // Keys kept in tables, assigned to variables or built into dialogs: the CC_, ALS_
        // and IMP_ names are the translation files' own.
        {"a literal named like a key", {".cpp", ".h"},
         QRegularExpression(QStringLiteral("\"((?:CC|ALS|IMP)_[A-Za-z0-9_]*[A-Za-z0-9])\""))},
        // Any key given straight to a translate call (with or without a context), to a
        // balloon, a message or a dialog button.
        {"a literal given to a translate, balloon or message call", {".cpp", ".h"},
         QRegularExpression(QStringLiteral("\\b(?:translate|tr|translated|showBalloon|showMessage|DialogButton)\\s*\\(\\s*"
                                           "(?:[A-Za-z_:]+\\s*,\\s*)?(?:CString\\s*\\(\\s*)?\"(" KEY_SHAPE ")\""))},
        // The translatable texts of the Qt forms (a text marked notr="true" is not translated).
        {"a text of a form", {".ui"}, QRegularExpression(QStringLiteral("<string>(" KEY_SHAPE ")</string>"))},
        // The texts of the GUI toolkit's XML descriptions.
        {"a text of a GUI XML description", {".xml"},
         QRegularExpression(QStringLiteral("<text\\s+value=\"(" KEY_SHAPE ")\""))},
    };
    return rules;
}

// The libraries and the program whose sources can hand a key to the translator.
const char* const kSourceFolders[] = {"app", "libsteer", "libzqgui", "libgallery", "libzqr", "libzqi", "libbase"};

// Each key found under `tree`, with every place it was found: the rule that found it and
// "file:line" relative to the tree. Test folders are left out: their keys are fixtures.
struct Place
{
    size_t rule;
    QString where;
};
using FoundKeys = std::map<QString, std::vector<Place>>;

FoundKeys keysInSources(const QString& tree)
{
    FoundKeys keys;
    for (const char* folder : kSourceFolders) {
        QDirIterator it(tree + QLatin1Char('/') + QLatin1String(folder), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QString relative = path.mid(tree.size() + 1);
            if (relative.contains(QLatin1String("/tests/")))
                continue;
            for (size_t r = 0; r < keyRules().size(); ++r) {
                const KeyRule& rule = keyRules()[r];
                if (!std::any_of(rule.suffixes.begin(), rule.suffixes.end(),
                                 [&](const QString& suffix) { return path.endsWith(suffix); }))
                    continue;
                QFile file(path);
                if (!file.open(QIODevice::ReadOnly))
                    continue;
                const QString text = QString::fromUtf8(file.readAll());
                for (auto match = rule.pattern.globalMatch(text); match.hasNext();) {
                    const QRegularExpressionMatch m = match.next();
                    const int line = int(std::count(text.cbegin(), text.cbegin() + m.capturedStart(1), QLatin1Char('\n'))) + 1;
                    keys[m.captured(1)].push_back({r, relative + QLatin1Char(':') + QString::number(line)});
                }
            }
        }
    }
    return keys;
}

// A translation file's contents read by the translator the program uses, so that a key
// has a text here exactly when it has one on the screen.
std::shared_ptr<CTranslator> readByTheProgram(const QByteArray& contents)
{
    auto translator = std::make_shared<CTranslator>();
    QTemporaryFile file;
    if (file.open() && file.write(contents) == contents.size() && file.flush())
        translator->load(CString(file.fileName().toUtf8().constData()));
    return translator;
}

// The keys of `found` that `english` has no text for, each with where the code uses it.
QStringList keysWithoutText(const FoundKeys& found, const std::shared_ptr<CTranslator>& english)
{
    QStringList missing;
    for (const auto& [key, places] : found)
        if (!english->contains(key.toUtf8().constData()))
            missing << key + QStringLiteral("  (") + QLatin1String(keyRules()[places.front().rule].name)
                           + QStringLiteral(", ") + places.front().where + QLatin1Char(')');
    return missing;
}

class EnglishFile : public ::testing::Test
{
protected:
    void SetUp() override
    {
        tree = QString::fromStdString(testpaths::sourceDir());
        QFile file(tree + QStringLiteral("/app/languages/English.lng"));
        if (tree.isEmpty() || !file.open(QIODevice::ReadOnly))
            GTEST_SKIP() << "the source tree with app/languages/English.lng was not found";
        english = file.readAll();
        found = keysInSources(tree);
    }

    QString tree;
    QByteArray english;
    FoundKeys found;
};

// One key of each rule, with the file it is used in: each rule still finds keys where the
// code keeps them (a rule that found none would let every key of its kind go unchecked).
struct RuleSample
{
    size_t rule;
    const char* key;
    const char* file;
};
const RuleSample kSamples[] = {
    {0, "CC_Image_Save_Failed", "libsteer/src/utilities/cimagesaver.cpp"},
    {0, "CC_CAMERA_ERROR_DETECTED", "libzqr/src/program/ccameraprogram.cpp"},
    {0, "CC_Address_Cannot_Be_Empty", "app/qt/cdlgserverparams.cpp"},
    {1, "CheckForUpdates.Downloading", "app/qt/updater/checkforupdatesdialog.cpp"},
    {1, "hint_copy", "app/qt/cdlgnikonprofiles.cpp"},
    {2, "CC_BUGREPORT_USER_EMAIL", "app/bugreporttool/bugreportwidget.ui"},
    {2, "ALS_CAMERA", "app/qt/cserverlistwindow.ui"},
    {3, "ALS_SELECT", "libgallery/src/xml/photobrowser.xml"},
    {3, "CC_Activate_Motion_Trigger", "libsteer/src/xml/audiotrigger.xml"},
};

} // namespace

TEST_F(EnglishFile, HasATextForEveryKeyTheCodeCanTranslate)
{
    for (const RuleSample& sample : kSamples) {
        const auto it = found.find(QLatin1String(sample.key));
        ASSERT_NE(it, found.end()) << keyRules()[sample.rule].name << " did not find " << sample.key;
        EXPECT_TRUE(std::any_of(it->second.begin(), it->second.end(), [&](const Place& place) {
            return place.rule == sample.rule && place.where.startsWith(QLatin1String(sample.file));
        })) << keyRules()[sample.rule].name << " did not find " << sample.key << " in " << sample.file;
    }
    EXPECT_GT(found.size(), 400u);

    const QStringList missing = keysWithoutText(found, readByTheProgram(english));
    EXPECT_TRUE(missing.isEmpty()) << missing.size() << " keys have no English text in app/languages/English.lng:\n"
                                   << missing.join(QLatin1Char('\n')).toStdString();
}

// The check itself: with one line taken out of the English file, the key of that line is
// reported, with the place the code uses it, and nothing else is.
TEST_F(EnglishFile, ReportsAKeyWhoseLineIsRemoved)
{
    for (const RuleSample& sample : kSamples) {
        QByteArray shortened;
        bool removed = false;
        for (const QByteArray& line : english.split('\n')) {
            if (line.startsWith(QByteArray(sample.key) + '=')) {
                removed = true;
                continue;
            }
            shortened += line + '\n';
        }
        ASSERT_TRUE(removed) << sample.key << " has no line in English.lng";
        const QStringList missing = keysWithoutText(found, readByTheProgram(shortened));
        ASSERT_EQ(missing.size(), 1) << sample.key << ":\n" << missing.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(missing.front().startsWith(QLatin1String(sample.key) + QLatin1String("  (")))
            << missing.front().toStdString();
    }
    // Lines the program reads without a text for their key: an empty text, and a text
    // behind a zero byte, where the program's reading of the line ends.
    struct Damage
    {
        const char* name;
        QByteArray replacement;
    };
    const Damage damages[] = {
        {"an empty text", QByteArray("\nCC_Image_Save_Failed=\nX=")},
        {"a zero byte before the text", QByteArray("\nCC_Image_Save_Failed=\0", 23)},
    };
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.name);
        QByteArray damaged = english;
        damaged.replace("\nCC_Image_Save_Failed=", damage.replacement);
        const QStringList missing = keysWithoutText(found, readByTheProgram(damaged));
        ASSERT_EQ(missing.size(), 1) << missing.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(missing.front().startsWith(QLatin1String("CC_Image_Save_Failed  (")));
    }
}

// The about box: the program's icon and version, re-translated on a language change with
// the version kept, and a link from the translation opened only when it is a web address.
#include "qt/caboutdlg.h"

#include "ui_caboutdlg.h"

#include "controllers/ccntcore.h"
#include "qr_version.h"
#include "zqwidgets.h"

#include "support/apptest.h"
#include "support/hostsupport.h"
#include "support/xinput.h"

#include "qrtestpaths.h"

#include <QDesktopServices>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

namespace {

// Gives the about box's link key the link of the case.
class LinkTranslator : public QTranslator
{
public:
    QString translate(const char*, const char* source, const char*, int) const override
    {
        if (source && QByteArray(source) == "CC_About_Link")
            return QStringLiteral("<a href=\"%1\">Home page</a>").arg(link);
        return QString();
    }
    bool isEmpty() const override { return false; }
    QString link;
};

} // namespace

class UrlRecorder : public QObject
{
    Q_OBJECT
public slots:
    void open(const QUrl& url) { opened << url.toString(); }

public:
    QStringList opened;
};

TEST(AboutBox, ShowsIconAndVersionAndFollowsTheLanguage)
{
    APP_TEST_NEEDS_DISPLAY();
    QWidget main;
    CAboutDlg about(&main);
    const QString version = zqwidgets::toQString(CCntCore::versionString());
    EXPECT_EQ(about.form()->m_lbVersion->text(), QStringLiteral("<b>Version</b> ") + version);
    EXPECT_EQ(version, QStringLiteral(QR_VERSION_STRING " M"));
    ASSERT_TRUE(showAndWait(&about));
    saveScreenshot(&about, QStringLiteral("caboutdlg"));

    // The icon as drawn against the file read by ImageMagick: the pixel 10 from the left in
    // the middle row is the icon's blue within 2 levels per channel.
    QLabel* icon = about.form()->label;
    const QImage shown = icon->grab().toImage();
    const QPoint iconTopLeft((icon->width() - 96) / 2, (icon->height() - 96) / 2);
    const QColor drawn = shown.pixelColor(iconTopLeft + QPoint(10, 48));
    QByteArray reference;
    const QString file =
        QString::fromStdString(testpaths::sourceDir()) + QStringLiteral("/app/resources/about/Q_Icon.png");
    if (QFile::exists(file) && runTool(QStringLiteral("convert"), {file, QStringLiteral("-format"), QStringLiteral("%[fx:int(255*p{10,48}.r)] %[fx:int(255*p{10,48}.g)] %[fx:int(255*p{10,48}.b)]"), QStringLiteral("info:")},
                &reference) == 0) {
        const QList<QByteArray> rgb = reference.trimmed().split(' ');
        ASSERT_EQ(rgb.size(), 3) << reference.constData();
        EXPECT_NEAR(drawn.red(), rgb[0].toInt(), 2);
        EXPECT_NEAR(drawn.green(), rgb[1].toInt(), 2);
        EXPECT_NEAR(drawn.blue(), rgb[2].toInt(), 2);
    }

    MarkingTranslator marking;
    {
        ScopedTranslator installed(&marking);
        EXPECT_EQ(about.windowTitle(), QStringLiteral("«ALS_ABOUT_PROGRAM»"));
        EXPECT_EQ(about.form()->m_lblLink->text(), QStringLiteral("«CC_About_Link»"));
        EXPECT_EQ(about.form()->m_lbVersion->text(), QStringLiteral("<b>Version</b> ") + version);
    EXPECT_EQ(version, QStringLiteral(QR_VERSION_STRING " M"));
        EXPECT_TRUE(rawKeys(&about).isEmpty()) << rawKeys(&about).join(QLatin1Char('\n')).toStdString();
        saveScreenshot(&about, QStringLiteral("caboutdlg-translated"));
    }
}

TEST(AboutBox, OnlyWebLinksAreOpenedAndTheBoxStays)
{
    APP_TEST_NEEDS_DISPLAY();
    QWidget main;
    CAboutDlg about(&main);
    ASSERT_TRUE(showAndWait(&about));
    UrlRecorder recorder;
    const QStringList schemes{QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("file"),
                              QStringLiteral("javascript"), QStringLiteral("mailto")};
    for (const QString& scheme : schemes)
        QDesktopServices::setUrlHandler(scheme, &recorder, "open");
    struct Case
    {
        QString link;
        bool opened;
    };
    const Case cases[] = {
        {QStringLiteral("https://example.org/remote"), true},
        {QStringLiteral("http://example.org/"), true},
        {QStringLiteral("file:///etc/passwd"), false},
        {QStringLiteral("javascript:alert(1)"), false},
        {QStringLiteral("mailto:someone@example.org"), false},
    };
    LinkTranslator links;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link.toStdString());
        links.link = c.link;
        ScopedTranslator installed(&links);
        recorder.opened.clear();
        QLabel* label = about.form()->m_lblLink;
        ASSERT_TRUE(label->text().contains(c.link));
        // The link's text lies in the middle of the label.
        QSignalSpy activated(label, &QLabel::linkActivated);
        ASSERT_TRUE(xClick(label, QPoint(label->width() / 2, label->height() / 2)));
        ASSERT_TRUE(activated.count() > 0 || activated.wait(30000));
        EXPECT_EQ(recorder.opened, c.opened ? QStringList{c.link} : QStringList{});
        EXPECT_TRUE(about.isVisible());
    }
    for (const QString& scheme : schemes)
        QDesktopServices::unsetUrlHandler(scheme);
}

#include "caboutdlg_test.moc"

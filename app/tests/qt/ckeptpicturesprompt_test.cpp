// The kept-pictures prompt over every answer, at a start that finds pictures an earlier run
// kept and at quit: which pictures end up where, and which stay kept on disk.
#include "qt/ckeptpicturesprompt.h"

#include "core/capplication.h"
#include "utilities/ckeptpictures.h"
#include "zqwidgets.h"

#include "support/apptest.h"
#include "support/helddownload.h"
#include "support/panelbench.h"
#include "support/steerfixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

QString shownText(const char* key)
{
    return zqwidgets::toQString(CApplication::translate(key));
}

// Answers every message box that shows with the next of `answers` (a button's text);
// the texts of the boxes land in `texts`. A box beyond the answers is escaped and counted.
class BoxAnswerer
{
public:
    explicit BoxAnswerer(QStringList answers) : m_answers(std::move(answers))
    {
        m_poll.setInterval(10);
        QObject::connect(&m_poll, &QTimer::timeout, [this] { answer(); });
        m_poll.start();
    }
    QStringList texts;

private:
    void answer()
    {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible() || box == m_answered)
            return;
        m_answered = box;
        texts << box->text();
        if (m_answers.isEmpty()) {
            ADD_FAILURE() << "an unexpected box: " << box->text().toStdString();
            box->reject();
            return;
        }
        const QString wanted = m_answers.takeFirst();
        for (QAbstractButton* button : box->buttons()) {
            if (button->text() == wanted) {
                button->click();
                return;
            }
        }
        ADD_FAILURE() << "no button " << wanted.toStdString();
        box->reject();
    }

    QStringList m_answers;
    QTimer m_poll;
    QPointer<QMessageBox> m_answered;
};

std::vector<std::string> keptFilesIn(const std::string& folder)
{
    return fs::exists(folder) ? entriesOf(folder) : std::vector<std::string>();
}

} // namespace

TEST(KeptPicturesPrompt, EachAnswerLeavesThePicturesWhereItSays)
{
    APP_TEST_NEEDS_DISPLAY();
    PrivateSettings settings;
    // The texts as the user reads them, reasons included.
    const std::string english = useProgramEnglish();
    ASSERT_TRUE(english.empty()) << english;
    const QString again = shownText("CC_Pictures_Kept_Save_Again");
    const QString elsewhere = shownText("CC_Pictures_Kept_Save_Elsewhere");
    const QString discard = shownText("CC_Pictures_Kept_Discard");
    const QString later = shownText("CC_Pictures_Kept_Later");
    const QString quitWithout = shownText("CC_Pictures_Kept_Quit_Without");
    const QString quitKeeping = shownText("CC_Pictures_Kept_Quit_Keeping");
    const QString cancel = shownText("Cancel");

    enum class Where { Target, Elsewhere, Kept, Nowhere };
    struct Case
    {
        const char* name;
        bool quitting;
        // The pictures' own folder cannot be made (a file stands where it should be).
        bool targetBlocked;
        QStringList answers;
        // What "Save in another folder" picks; empty: the user cancels the folder dialog.
        QStringList chosen;
        Where where;
        bool quitAllowed;
    };
    const Case cases[] = {
        {"save again", false, false, {again}, {}, Where::Target, true},
        {"save in another folder", false, false, {elsewhere}, {"elsewhere"}, Where::Elsewhere, true},
        {"discard", false, false, {discard}, {}, Where::Nowhere, true},
        {"keep for now", false, false, {later}, {}, Where::Kept, false},
        {"a second failure, then another folder", false, true, {again, elsewhere}, {"elsewhere"}, Where::Elsewhere, true},
        {"folder choice cancelled, then keep", false, false, {elsewhere, later}, {""}, Where::Kept, false},
        {"quit without them", true, false, {quitWithout}, {}, Where::Nowhere, true},
        {"quit keeping them", true, false, {quitKeeping}, {}, Where::Kept, true},
        {"quit cancelled", true, false, {cancel}, {}, Where::Kept, false},
        {"quit, saved again", true, false, {again}, {}, Where::Target, true},
    };
    const std::vector<std::string> bytes = {std::string("first \0 picture", 15), "second picture"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir home;
        const std::vector<CString> folders = {CString(home.path() + "/data"), CString(home.path() + "/cache")};
        std::string target = home.makeFolder("stack");
        if (c.targetBlocked) {
            home.write("blocked", "a file, not a folder");
            target = home.file("blocked") + "/stack";
        }
        const std::string other = home.makeFolder("elsewhere");
        {
            // The run that could not save them.
            CKeptPictures earlier(folders);
            earlier.keep(heldDownload(bytes[0]), CString(target), CString("img_001"), CString("jpg"));
            earlier.keep(heldDownload(bytes[1]), CString(target), CString("img_002"), CString("jpg"));
        }
        auto kept = std::make_shared<CKeptPictures>(folders);
        QWidget window;
        CKeptPicturesPrompt prompt(kept, &window);
        QStringList chosen = c.chosen;
        prompt.setFolderChooser([&](QWidget*, const QString&, const QString&) {
            const QString pick = chosen.isEmpty() ? QString() : chosen.takeFirst();
            return pick.isEmpty() ? QString() : QString::fromStdString(home.file(pick.toStdString()));
        });
        BoxAnswerer answerer(c.answers);
        bool quitAllowed = false;
        if (c.quitting) {
            kept->load();
            quitAllowed = prompt.allowQuit();
        } else {
            prompt.offerEarlierPictures();
            quitAllowed = kept->count() == 0;
        }
        EXPECT_EQ(answerer.texts.size(), c.answers.size());
        if (!answerer.texts.isEmpty() && !c.quitting) {
            EXPECT_TRUE(answerer.texts[0].startsWith(
                zqwidgets::toQString(CApplication::translate("CC_Pictures_Kept_From_Earlier_Run").arg(CString(target)))))
                << answerer.texts[0].toStdString();
        }
        if (c.targetBlocked && answerer.texts.size() > 1) {
            EXPECT_TRUE(answerer.texts[1].contains(shownText("CC_Save_Failure_Folder_Gone")))
                << answerer.texts[1].toStdString();
        }
        EXPECT_EQ(quitAllowed, c.quitAllowed);
        EXPECT_TRUE(chosen.isEmpty());

        const std::vector<std::string> both = {"img_001.jpg", "img_002.jpg"};
        EXPECT_EQ(keptFilesIn(target), c.where == Where::Target ? both : std::vector<std::string>());
        EXPECT_EQ(keptFilesIn(other), c.where == Where::Elsewhere ? both : std::vector<std::string>());
        if (c.where == Where::Target || c.where == Where::Elsewhere) {
            const std::string folder = c.where == Where::Target ? target : other;
            EXPECT_EQ(readFile(folder + "/img_001.jpg"), bytes[0]);
            EXPECT_EQ(readFile(folder + "/img_002.jpg"), bytes[1]);
        }
        EXPECT_EQ(kept->count(), c.where == Where::Kept ? 2u : 0u);
        if (c.quitting && quitAllowed) {
            EXPECT_TRUE(prompt.allowQuit()) << "asked twice at quit";
        }
        // While this copy runs, what it keeps is its own: another copy is not offered it.
        EXPECT_EQ(CKeptPictures(folders).load(), 0u);
        // What is still kept is on disk for the next start, and nothing else is.
        kept.reset();
        EXPECT_EQ(CKeptPictures(folders).load(), c.where == Where::Kept ? 2u : 0u);
    }
}

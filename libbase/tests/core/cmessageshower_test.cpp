#include "core/cmessageshower.h"

#include "support/appfixture.h"
#include "support/logcapture.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

std::string str(const CString& s)
{
    return s.toStdString();
}

class MessageShower : public ::testing::Test
{
protected:
    void SetUp() override
    {
        home.folder().write("tr/en.lng", "languageid=English\nALS_FRM_CLOSE=Close\nALS_SAVED=Saved\nALS_ERROR=Error\n"
                                         "CC_Nikon_Shooting_Prohibited=Shooting prohibited\nALS_TWICE=ALS_SAVED\n");
        app.setTranslationsFolderPath(CString(home.folder().file("tr")));
        ASSERT_TRUE(app.setCurrentLanguage(CString("English")));
        balloonSlot = CMessageShower::instance().signalShowBalloon.connect(
            [this](const CString& text, CMessageShower::MessageType type) {
                balloons.emplace_back(str(text), type);
            });
        dialogSlot = CMessageShower::instance().signalShowDialog.connect(
            [this](CMessageShower::Dialog dialog) { dialogs.push_back(dialog); });
    }

    PrivateDataHome home;
    CApplication app;
    std::vector<std::pair<std::string, CMessageShower::MessageType>> balloons;
    std::vector<CMessageShower::Dialog> dialogs;
    CSignal<const CString&, CMessageShower::MessageType>::Connection balloonSlot;
    CSignal<CMessageShower::Dialog>::Connection dialogSlot;
};

} // namespace

TEST_F(MessageShower, BalloonsAreTranslatedAndLogged)
{
    LogCapture log;
    CMessageShower::showBalloon(CString("ALS_SAVED"), CMessageShower::mtWarning);
    CMessageShower::showBalloon(CString("plain text"), CMessageShower::mtInfo);
    ASSERT_EQ(balloons.size(), 2u);
    EXPECT_EQ(balloons[0].first, "Saved");
    EXPECT_EQ(balloons[0].second, CMessageShower::mtWarning);
    EXPECT_EQ(balloons[1].first, "plain text");
    const std::vector<std::string> lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "CMessageShower::showBalloon ALS_SAVED(Saved)");
    EXPECT_EQ(lines[1], "CMessageShower::showBalloon plain text");
}

TEST_F(MessageShower, MessagesBecomeDialogs)
{
    struct Case {
        CMessageShower::MessageType type;
        const char* title;
        const char* text;
        const char* expectedTitle;
        const char* expectedText;
        size_t buttons;
    };
    const Case cases[] = {
        {CMessageShower::mtInfo, "ALS_ERROR", "ALS_SAVED", "Error", "Saved", 1},
        {CMessageShower::mtWarning, "", "plain", "", "plain", 1},
        {CMessageShower::mtError, "t", "ALS_SAVED", "t", "Saved", 0},
        // The text is translated twice: an alias whose translation is another alias.
        {CMessageShower::mtInfo, "", "ALS_TWICE", "", "Saved", 1},
    };
    for (const Case& c : cases) {
        dialogs.clear();
        CMessageShower::showMessage(CString(c.title), CString(c.text), c.type);
        ASSERT_EQ(dialogs.size(), 1u);
        const CMessageShower::Dialog& d = dialogs[0];
        EXPECT_EQ(str(d.title), c.expectedTitle);
        EXPECT_EQ(str(d.text), c.expectedText);
        EXPECT_EQ(d.type, c.type);
        ASSERT_EQ(d.buttons.size(), c.buttons);
        if (c.buttons) {
            EXPECT_EQ(str(d.buttons[0].text), "Close");
            EXPECT_EQ(d.buttons[0].role, CMessageShower::drAction);
            ASSERT_TRUE(static_cast<bool>(d.buttons[0].action));
            d.buttons[0].action();
        }
    }

    dialogs.clear();
    LogCapture log;
    CMessageShower::showShootingProhibitedMessage();
    EXPECT_TRUE(log.contains("CMessageShower::showMessage Shooting prohibited"));
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(str(dialogs[0].title), "Error");
    EXPECT_EQ(str(dialogs[0].text), "Shooting prohibited");
    EXPECT_EQ(dialogs[0].type, CMessageShower::mtWarning);
}

TEST_F(MessageShower, DialogsButtonsPromptsAndTimeouts)
{
    bool accepted = false;
    CMessageShower::Dialog dialog;
    dialog.text = CString("Delete?");
    dialog.buttons.emplace_back(CString("ALS_FRM_CLOSE"), CMessageShower::drAccept, [&] { accepted = true; });
    dialog.buttons.emplace_back(CString("Keep"), CMessageShower::drReject);
    EXPECT_EQ(str(dialog.buttons[0].text), "Close");
    EXPECT_EQ(str(dialog.buttons[1].text), "Keep");

    LogCapture log;
    CMessageShower::showDialog(dialog);
    ASSERT_EQ(dialogs.size(), 1u);
    dialogs[0].buttons[0].action();
    EXPECT_TRUE(accepted);
    EXPECT_TRUE(log.contains("CMessageShower::showDialog Delete?"));

    // Nobody listens: the request is logged and dropped.
    CMessageShower::showTimeoutMessage();
    EXPECT_TRUE(log.contains("CMessageShower::showTimeoutMessage"));
    int timeouts = 0;
    auto timeoutSlot = CMessageShower::instance().signalShowTimeoutMessage.connect([&] { ++timeouts; });
    CMessageShower::showTimeoutMessage();
    EXPECT_EQ(timeouts, 1);

    std::optional<std::pair<std::string, bool>> answer;
    auto inputSlot = CMessageShower::instance().signalGetInputString.connect(
        [](CString title, CString prompt, CString initial, std::function<void(CString, bool)> done) {
            done(title + "/" + prompt + "/" + initial, true);
        });
    CMessageShower::instance().signalGetInputString.invoke(
        CString("T"), CString("P"), CString("I"),
        std::function<void(CString, bool)>([&](CString text, bool ok) { answer.emplace(str(text), ok); }));
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->first, "T/P/I");
    EXPECT_TRUE(answer->second);
}

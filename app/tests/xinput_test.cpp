// The X input the GUI tests drive: a key left held on a display (its release sent to a
// window rather than to the keyboard) is let go, so the next press of it arrives instead
// of being dropped by the X server as a repeat.
#include "support/apptest.h"
#include "support/hostsupport.h"
#include "support/programwindow.h"
#include "support/xinput.h"

#include <QLineEdit>

#include <memory>

TEST(XInput, AKeyLeftHeldIsLetGoSoItsNextPressArrives)
{
    APP_TEST_NEEDS_DISPLAY();
    auto field = std::make_unique<QLineEdit>();
    field->resize(240, 30);
    ASSERT_TRUE(showAndWait(field.get()));
    field->setFocus();
    ASSERT_TRUE(xKeys(field.get(), {QStringLiteral("a")}));
    ASSERT_TRUE(waitUntil([&] { return field->text() == QStringLiteral("a"); }));
    // Pressed and never released: the press types, the key stays down.
    ASSERT_TRUE(xdotool({QStringLiteral("keydown"), QStringLiteral("q")}));
    ASSERT_TRUE(waitUntil([&] { return field->text() == QStringLiteral("aq"); }));

    EXPECT_TRUE(xReleaseHeldKeys());
    ASSERT_TRUE(xKeys(field.get(), {QStringLiteral("q")}));
    EXPECT_TRUE(waitUntil([&] { return field->text() == QStringLiteral("aqq"); }))
        << "the next press of the held key did not arrive: " << field->text().toStdString();
    xReleaseHeldKeys();
}

// The shortcut editor: its tree of registries, key capture in the sequence field with real
// key presses, the duplicate question, and writing back into the registries.
#include "shortcuts/cshortcuteditor.h"

#include "cfancylineedit.h"
#include "ctreewidget.h"
#include "shortcuts/cshortcutcontrol.h"

#include "support/apptest.h"
#include "support/hostsupport.h"
#include "support/xinput.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

namespace {

class ShortcutEditor : public ::testing::Test
{
protected:
    void SetUp() override
    {
        APP_TEST_NEEDS_DISPLAY();
        registry = std::make_unique<CShortcutControl>(nullptr);
        registry->setName(QStringLiteral("General"));
        registry->setDisplayName(QStringLiteral("General"));
        const char* names[] = {"Alpha", "Beta", "Gamma", "Delta"};
        const char* defaults[] = {"Ctrl+A", "Ctrl+B", "", ""};
        for (int i = 0; i < 4; ++i) {
            actions.push_back(std::make_unique<QAction>(QString::fromLatin1(names[i])));
            registry->registerControl(actions.back().get(), quint32(i + 1), QString::fromLatin1(defaults[i]));
        }
        registry->installControls();
        editor = std::make_unique<CShortcutEditor>(nullptr);
        editor->resize(460, 430);
        editor->addShortcutControl(registry.get());
        editor->onShow();
    }

    QTreeWidgetItem* row(int i) const { return editor->tree()->topLevelItem(0)->child(i); }
    QKeySequence sequence(int i) const
    {
        return row(i)->data(1, CShortcutDelegate::kSequenceRole).value<QKeySequence>();
    }

    // Opens the sequence field of a row; null when it did not open.
    CFilterLineEdit* edit(int i)
    {
        editor->activateWindow();
        if (!QTest::qWaitForWindowActive(editor.get(), 20000))
            ADD_FAILURE() << "the editor did not become the active window";
        editor->tree()->setCurrentItem(row(i), 1);
        editor->tree()->editItem(row(i), 1);
        CFilterLineEdit* field = nullptr;
        waitUntil([&] {
            field = editor->tree()->findChild<CFilterLineEdit*>();
            return field != nullptr && field->isVisible();
        });
        return field;
    }

    bool closed() const
    {
        CFilterLineEdit* field = editor->tree()->findChild<CFilterLineEdit*>();
        return !field || !field->isVisible();
    }

    std::unique_ptr<CShortcutControl> registry;
    std::vector<std::unique_ptr<QAction>> actions;
    std::unique_ptr<CShortcutEditor> editor;
};

} // namespace

TEST_F(ShortcutEditor, TreeShowsOneGroupPerRegistryAndOneRowPerId)
{
    QTreeWidget* tree = editor->tree();
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    EXPECT_EQ(tree->topLevelItem(0)->text(0), QStringLiteral("General"));
    ASSERT_EQ(tree->topLevelItem(0)->childCount(), 4);
    EXPECT_EQ(row(1)->text(0), QStringLiteral("Beta"));
    EXPECT_EQ(row(1)->text(1), QKeySequence(QStringLiteral("Ctrl+B")).toString(QKeySequence::NativeText));
    EXPECT_EQ(static_cast<CTreeWidgetItem*>(row(1))->value(), 2u);
    EXPECT_EQ(static_cast<CTreeWidgetItem*>(row(1))->ptr(), registry.get());
    EXPECT_TRUE(row(1)->flags() & Qt::ItemIsEditable);
    EXPECT_EQ(tree->headerItem()->text(0), QStringLiteral("ALS_NAME"));

    // An id without a control has an empty name.
    registry->addDefaultShortcut(9, QKeySequence(QStringLiteral("F9")));
    editor->onShow();
    editor->onShow();
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    EXPECT_EQ(row(4)->text(0), QString());
    EXPECT_TRUE(row(4)->icon(0).isNull());
    editor->fillUI();
    EXPECT_EQ(tree->topLevelItemCount(), 2);
    EXPECT_EQ(editor->addShortcutControl(nullptr), -1);
}

TEST_F(ShortcutEditor, CapturesRealKeysIntoTheSequenceField)
{
    ASSERT_TRUE(showAndWait(editor.get()));
    struct Case
    {
        QStringList keys;
        QString shown;
    };
    // On the test display's US layout Shift+1 types "!", which carries its Shift already.
    for (const Case& c : {Case{{QStringLiteral("ctrl+s")}, QStringLiteral("Ctrl+S")},
                          Case{{QStringLiteral("shift+1")}, QStringLiteral("!")},
                          Case{{QStringLiteral("shift+a")}, QStringLiteral("Shift+A")},
                          Case{{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d"),
                                QStringLiteral("e")},
                               QStringLiteral("A, B, C, D")}}) {
        SCOPED_TRACE(c.shown.toStdString());
        CFilterLineEdit* field = edit(3);
        ASSERT_NE(field, nullptr);
        ASSERT_TRUE(xKeys(field, {QStringLiteral("BackSpace")}));
        ASSERT_TRUE(waitUntil([&] { return field->text().isEmpty(); }));
        ASSERT_TRUE(xKeys(field, c.keys));
        ASSERT_TRUE(waitUntil([&] { return editor->capturedKeys() == std::min<int>(c.keys.size(), 4); }));
        EXPECT_EQ(field->text(), c.shown);
        saveScreenshot(editor.get(), QStringLiteral("shortcuteditor_capture"));
        ASSERT_TRUE(xKeys(field, {QStringLiteral("Escape")}));
        ASSERT_TRUE(waitUntil([&] { return closed(); }));
        EXPECT_EQ(editor->capturedKeys(), 0);
        EXPECT_TRUE(sequence(3).isEmpty());
    }
}

TEST_F(ShortcutEditor, ReturnCommitsAndBackspaceStartsAgain)
{
    ASSERT_TRUE(showAndWait(editor.get()));
    CFilterLineEdit* field = edit(2);
    ASSERT_NE(field, nullptr);
    ASSERT_TRUE(xKeys(field, {QStringLiteral("ctrl+g")}));
    ASSERT_TRUE(waitUntil([&] { return field->text() == QStringLiteral("Ctrl+G"); }));
    ASSERT_TRUE(xKeys(field, {QStringLiteral("BackSpace")}));
    ASSERT_TRUE(waitUntil([&] { return field->text().isEmpty(); }));
    EXPECT_EQ(editor->capturedKeys(), 0);
    ASSERT_TRUE(xKeys(field, {QStringLiteral("ctrl+h"), QStringLiteral("Return")}));
    ASSERT_TRUE(waitUntil([&] { return closed(); }));
    EXPECT_EQ(sequence(2), QKeySequence(QStringLiteral("Ctrl+H")));
    EXPECT_EQ(row(2)->text(1), QKeySequence(QStringLiteral("Ctrl+H")).toString(QKeySequence::NativeText));
    EXPECT_EQ(editor->capturedKeys(), 0);
    // Nothing reaches the registry before onAccept.
    EXPECT_TRUE(registry->valueById(3).isEmpty());
    editor->onAccept();
    EXPECT_EQ(registry->valueById(3), QKeySequence(QStringLiteral("Ctrl+H")));
    EXPECT_EQ(actions[2]->shortcut(), QKeySequence(QStringLiteral("Ctrl+H")));
}

TEST_F(ShortcutEditor, DuplicateSequenceAsksAndYesMovesIt)
{
    ASSERT_TRUE(showAndWait(editor.get()));
    for (const QString& answer : {QStringLiteral("No"), QStringLiteral("Yes")}) {
        SCOPED_TRACE(answer.toStdString());
        CFilterLineEdit* field = edit(1);
        ASSERT_NE(field, nullptr);
        ASSERT_TRUE(xKeys(field, {QStringLiteral("BackSpace"), QStringLiteral("ctrl+a")}));
        ASSERT_TRUE(waitUntil([&] { return field->text() == QStringLiteral("Ctrl+A"); }));
        QString asked;
        const bool answered = answerNextMessageBox(
            [&] {
                xKeys(field, {QStringLiteral("Return")});
                waitUntil([&] { return closed() && !QApplication::activeModalWidget(); });
            },
            answer, &asked);
        ASSERT_TRUE(answered);
        EXPECT_EQ(asked, QStringLiteral("CC_Shortcut_Already_Used"));
    }
    // No kept both rows; Yes gave the sequence to the edited row and emptied the other.
    EXPECT_TRUE(sequence(0).isEmpty());
    EXPECT_EQ(sequence(1), QKeySequence(QStringLiteral("Ctrl+A")));
}

TEST_F(ShortcutEditor, OwnSequenceAndEmptySequencesAreNoDuplicates)
{
    QAbstractItemModel* model = editor->tree()->model();
    const QModelIndex group = model->index(0, 0);
    const QModelIndex alpha = model->index(0, 1, group);
    const QModelIndex gamma = model->index(2, 1, group);
    const QModelIndex delta = model->index(3, 1, group);
    EXPECT_FALSE(CShortcutDelegate::findDuplicateShortcut(QKeySequence(QStringLiteral("Ctrl+A")), model, alpha).isValid());
    EXPECT_FALSE(CShortcutDelegate::findDuplicateShortcut(QKeySequence(), model, gamma).isValid());
    EXPECT_EQ(CShortcutDelegate::findDuplicateShortcut(QKeySequence(QStringLiteral("Ctrl+A")), model, delta), alpha);
    EXPECT_FALSE(CShortcutDelegate::findDuplicateShortcut(QKeySequence(QStringLiteral("Ctrl+A")), nullptr, delta).isValid());

    // Committing an empty field on one of two empty rows asks nothing.
    ASSERT_TRUE(showAndWait(editor.get()));
    CFilterLineEdit* field = edit(2);
    ASSERT_NE(field, nullptr);
    bool asked = answerNextMessageBox(
        [&] {
            xKeys(field, {QStringLiteral("BackSpace"), QStringLiteral("Return")});
            waitUntil([&] { return closed(); });
        },
        QStringLiteral("No"));
    EXPECT_FALSE(asked);
    EXPECT_TRUE(sequence(2).isEmpty());
}

TEST_F(ShortcutEditor, RestoringDefaultsReachesTheRegistriesAtOnce)
{
    registry->setValue(1, QKeySequence(QStringLiteral("F4")));
    editor->onShow();
    EXPECT_EQ(sequence(0), QKeySequence(QStringLiteral("F4")));
    editor->restoreToDefault();
    EXPECT_EQ(registry->valueById(1), QKeySequence(QStringLiteral("Ctrl+A")));
    EXPECT_EQ(sequence(0), QKeySequence(QStringLiteral("Ctrl+A")));
    editor->onCancel();
    EXPECT_EQ(registry->valueById(1), QKeySequence(QStringLiteral("Ctrl+A")));
    editor->showResetButton(false);
    EXPECT_FALSE(editor->findChild<QPushButton*>(QStringLiteral("m_btUndoAll"))->isVisibleTo(editor.get()));
}

TEST(ShortcutModifiers, ShiftStaysOnlyWhereTheCharacterDoesNotCarryIt)
{
    struct Case
    {
        Qt::KeyboardModifiers state;
        const char* text;
        int bits;
    };
    for (const Case& c : {Case{Qt::ShiftModifier, "!", 0}, Case{Qt::ShiftModifier, "A", Qt::SHIFT},
                          Case{Qt::ShiftModifier, "", Qt::SHIFT}, Case{Qt::ShiftModifier, " ", Qt::SHIFT},
                          Case{Qt::ShiftModifier, "\t", Qt::SHIFT},
                          Case{Qt::ControlModifier | Qt::AltModifier, "", Qt::CTRL | Qt::ALT},
                          Case{Qt::MetaModifier | Qt::KeypadModifier, "", Qt::META}}) {
        EXPECT_EQ(CShortcutEditor::translateModifiers(c.state, QString::fromLatin1(c.text)), c.bits) << c.text;
    }
}

TEST_F(ShortcutEditor, LanguageChangeKeepsRowsSequencesAndSelection)
{
    ASSERT_TRUE(showAndWait(editor.get()));
    editor->tree()->setCurrentItem(row(1), 0);
    MarkingTranslator marks;
    ScopedTranslator installed(&marks);
    EXPECT_TRUE(rawKeys(editor.get()).isEmpty()) << rawKeys(editor.get()).join('\n').toStdString();
    EXPECT_EQ(editor->tree()->headerItem()->text(1), QStringLiteral("«CC_ShortcutKeys_Caption»"));
    EXPECT_EQ(editor->tree()->currentItem(), row(1));
    EXPECT_EQ(sequence(1), QKeySequence(QStringLiteral("Ctrl+B")));
    EXPECT_EQ(row(1)->text(1), QKeySequence(QStringLiteral("Ctrl+B")).toString(QKeySequence::NativeText));
    saveScreenshot(editor.get(), QStringLiteral("shortcuteditor_marked"));
}

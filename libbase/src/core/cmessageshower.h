#pragma once
// The process-wide broker through which code far from the user interface shows notices,
// messages and dialogs or asks for text: each request is translated, logged and emitted.

#include "callback/callback.h"
#include "core/capplication.h"
#include "core/logger.h"
#include "core/logfunction.h"
#include "text/cstring.h"

#include <cstdint>
#include <functional>
#include <vector>

class CMessageShower
{
public:
    enum MessageType : int32_t {
        mtInfo = 0,
        mtWarning = 1,
        mtError = 2,
    };

    enum DialogButtonRole : int32_t {
        drAction = 0, // a plain button
        drAccept = 1, // the affirmative answer
        drReject = 2, // the negative answer or cancel
    };

    struct DialogButton
    {
        // The label is the translation of `text`, so buttons are made from aliases.
        DialogButton(const CString& text, DialogButtonRole role = drAction,
                     std::function<void()> action = [] {})
            : action(std::move(action))
            , text(CApplication::translate(text))
            , role(role)
        {
        }

        std::function<void()> action;
        CString text;
        DialogButtonRole role;
    };

    struct Dialog
    {
        CString text;
        CString title; // empty: the user interface shows the application's name
        MessageType type = mtInfo;
        std::vector<DialogButton> buttons; // none for mtError
    };

    static CMessageShower& instance();

    static void showBalloon(const CString& text, MessageType type)
    {
        const CString translated = CApplication::translate(text);
        logRequest(QR_LOG_FUNCTION, text, translated);
        instance().signalShowBalloon.invoke(translated, type);
    }

    static void showMessage(const CString& title, const CString& text, MessageType type)
    {
        const CString translated = CApplication::translate(text);
        logRequest(QR_LOG_FUNCTION, text, translated);
        Dialog dialog;
        dialog.text = CApplication::translate(translated);
        dialog.title = CApplication::translate(title);
        dialog.type = type;
        if (type != mtError)
            dialog.buttons.emplace_back(CString("ALS_FRM_CLOSE"));
        instance().signalShowDialog.invoke(dialog);
    }

    static void showDialog(const Dialog& dialog)
    {
        Logger() << QR_LOG_FUNCTION << dialog.text;
        instance().signalShowDialog.invoke(dialog);
    }

    static void showTimeoutMessage()
    {
        Logger() << QR_LOG_FUNCTION;
        instance().signalShowTimeoutMessage.invoke();
    }

    static void showShootingProhibitedMessage()
    {
        showMessage(CApplication::translate("ALS_ERROR"), CApplication::translate("CC_Nikon_Shooting_Prohibited"),
                    mtWarning);
    }

    CSignal<const CString&, MessageType> signalShowBalloon;
    CSignal<Dialog> signalShowDialog;
    // Title, prompt, initial text, and the callback that receives the entered text and
    // whether the user accepted it. Callers emit it directly.
    CSignal<CString, CString, CString, std::function<void(CString, bool)>> signalGetInputString;
    CSignal<> signalShowTimeoutMessage;

private:
    CMessageShower() = default;

    // One line: the requesting function, the text, and when the text was an alias with a
    // translation, the translation in parentheses right after it.
    static void logRequest(const CString& function, const CString& text, const CString& translated)
    {
        Logger logger;
        logger << function << text;
        if (translated != text)
            logger << lmNoSpace << CString("(") + translated + ")";
    }
};

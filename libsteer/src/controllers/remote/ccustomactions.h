#pragma once
// Turns a user gesture on a view into one of thirteen configurable actions, stored as an
// action number per gesture under "Preferences/UserDefines", and performs it through the
// controllers of the root set.

#include "callback/callback.h"
#include "text/cstring.h"

#include <memory>

class CControllersRemote;
class CScriptEngine;

class CCustomActions
{
public:
    // Of a fixed type, so that a number that names no value, which the functions taking it
    // refuse, is still a valid one: without a fixed type, a number past the values
    // is undefined behaviour before any check can see it.
    enum ActionType : int
    {
        atZoom = 0,
        atFullscreen = 1,
        atFastPreview = 2,
        atTakeShot = 3,
        atTakeStack = 4,
        atAutofocus = 5,
        atToggleLiveView = 6,
        atDetectFocus = 7,
        atHighlightOverexposure = 8,
        atScanBarCode = 9,
        atToggleVideoRecording = 10,
        atShowPhotoBrowser = 11,
        atAfAndShoot = 12,
    };
    // The view on which a gesture happened. This and the gestures are of a fixed type as
    // well, for the same reason.
    enum ControllerType : int
    {
        ctLiveView = 0,
        ctMainWindow = 1,
    };
    enum UserAction : int
    {
        uaTap = 0,
        uaThreeFingerTap = 1,
        uaLongTap = 2,
    };

    CCustomActions() = default;
    CCustomActions(const CCustomActions&) = delete;
    CCustomActions& operator=(const CCustomActions&) = delete;

    void setControllers(const std::shared_ptr<CControllersRemote>& controllers);

    // Performs one action; nothing unless the main-window, focus-bracketing, histogram and
    // live-view controllers all exist, and nothing for a value outside 0 to 12.
    void performAction(ActionType type);
    // Performs the action stored for the gesture on the view, read afresh each time.
    void performAction(ControllerType view, UserAction gesture);

    // The settings key of a gesture on a view, and the action it defaults to; an empty key
    // for a gesture that has none (a three-finger tap on the main window, unknown values).
    static CString gestureKey(ControllerType view, UserAction gesture, int* defaultAction = nullptr);
    // The action stored for the gesture, its default when unset; -1 when the gesture has no key.
    static int configuredAction(ControllerType view, UserAction gesture);
    // The translation key that names the action; empty outside 0 to 12.
    static CString actionNameAlias(ActionType type);

    static void registerInScriptEngine(const std::shared_ptr<CScriptEngine>& engine);

    // Emitted, directly, when action 9 is performed.
    CSignal<> m_signalScanBarCode;

private:
    std::weak_ptr<CControllersRemote> m_controllers;
};

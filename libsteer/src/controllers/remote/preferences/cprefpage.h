#pragma once
// What the controllers behind the preferences dialog's pages share: the pending values of a
// page live in the control-state map (a combo box's selected id, or a number, in
// currentItemId), combo boxes are filled through three signals emitted directly on the
// calling thread, and stored values are read with their defaults. All of it runs on the GUI
// thread inside calls from the dialog, so the map is used without the controller's lock.

#include "controllers/ccontroller.h"
#include "core/capplication.h"
#include "core/zqvariant.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <vector>

class CSettings;

namespace prefsettings {

// The stored integer under `key`, or `fallback` when it is missing or is not an integer.
int32_t readInt(const CSettings& settings, const char* key, int32_t fallback);
// The stored bool under `key`, or `fallback` when it is missing or is not a bool.
bool readBool(const CSettings& settings, const char* key, bool fallback);
// The stored text under `key`, or `fallback` when it is missing.
CString readText(const CSettings& settings, const char* key, const CString& fallback);

// Combo-box entries whose ids are the numbers themselves, shown as "<number> <unit>".
std::vector<CController::ComboboxItem> numberItems(const std::vector<int32_t>& numbers, const CString& unit);
// Entries whose ids are their positions, with the texts of `keys` translated.
std::vector<CController::ComboboxItem> translatedItems(std::initializer_list<const char*> keys);

} // namespace prefsettings

template <class ControlType>
class CPrefPagePrivate : public CControllerPrivate
{
public:
    CSignal<ControlType> m_signalClearCB;
    CSignal<ControlType, CString, int> m_signalAddCBItem;
    CSignal<ControlType, int> m_signalSetCurrentItem;

    // The user's choice (or number) for `type`; any value is taken as it is.
    void setCurrentItem(ControlType type, int id) { m_controlState[int(type)].currentItemId = id; }
    int32_t currentItem(ControlType type) const { return m_controlState[int(type)].currentItemId; }

protected:
    // Forgets every item list and pending value.
    void clearControls() { m_controlState.clear(); }

    // Clears the view's combo box of `type` and adds `items` in order.
    void fillCombo(ControlType type, const std::vector<CController::ComboboxItem>& items)
    {
        CController::ControlState& state = m_controlState[int(type)];
        state.comboboxItems.clear();
        m_signalClearCB.invoke(type);
        for (const CController::ComboboxItem& item : items) {
            state.comboboxItems.push_back(item);
            m_signalAddCBItem.invoke(type, item.text, int(item.id));
        }
    }

    // A combo box whose entries are translation keys, each with its position as id.
    void fillTranslatedCombo(ControlType type, std::initializer_list<const char*> keys)
    {
        fillCombo(type, prefsettings::translatedItems(keys));
    }

    // Stores a value read from the settings as the pending choice of `type`; one that no
    // entry of the combo box has (a damaged or foreign file) gives way to `fallback`.
    void setStoredChoice(ControlType type, int32_t stored, int32_t fallback)
    {
        CController::ControlState& state = m_controlState[int(type)];
        const bool known = std::any_of(state.comboboxItems.begin(), state.comboboxItems.end(),
                                       [stored](const CController::ComboboxItem& item) { return item.id == stored; });
        state.currentItemId = known ? stored : fallback;
    }

    void showCurrent(ControlType type) { m_signalSetCurrentItem.invoke(type, int(currentItem(type))); }
};

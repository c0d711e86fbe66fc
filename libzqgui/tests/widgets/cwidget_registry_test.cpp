// The built-in widget types in the class registry: each name makes a new, initialised widget
// of its own class, registering again keeps the first factories, and names are case-sensitive.
#include "common/cguiclassfabric.h"
#include "common/cguicreator.h"
#include "core/cbytearray.h"
#include "io/cmemorydevice.h"
#include "widgets/cbutton.h"
#include "widgets/clabel.h"
#include "widgets/cpeakindicator.h"
#include "widgets/cprogressbar.h"
#include "widgets/cprogressdialog.h"
#include "widgets/cprogressround.h"
#include "widgets/cslider.h"
#include "qrtestpaths.h"
#include "widgets/cswitch.h"
#include "widgets/cwidget.h"
#include "windowmanager/cwindowmanager.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <functional>
#include <string>
#include <typeinfo>

namespace {

// The class a widget was made as; typeid of a dereferenced smart pointer would call its
// operator* inside typeid, which clang rightly reports.
const std::type_info& widgetType(const CWidget& widget)
{
    return typeid(widget);
}

struct BuiltIn
{
    const char* name;
    const std::type_info& type;
};

const BuiltIn kBuiltIns[] = {
    {"CWidget", typeid(CWidget)},
    {"CLabel", typeid(CLabel)},
    {"CButton", typeid(CButton)},
    {"CProgressBar", typeid(CProgressBar)},
    {"CSlider", typeid(CSlider)},
    {"CPeakIndicator", typeid(CPeakIndicator)},
    {"CSwitch", typeid(CSwitch)},
    {"CProgressRound", typeid(CProgressRound)},
};

std::string lower(std::string text)
{
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string upper(std::string text)
{
    for (char& c : text)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

} // namespace

TEST(BuiltInWidgetTypes, EachNameMakesNewInitialisedWidgetsOfItsClass)
{
    CWindowManager::registerAllWidgets();
    CGuiClassFabric* fabric = CGuiClassFabric::instance();
    for (const BuiltIn& b : kBuiltIns) {
        ASSERT_TRUE(fabric->isRegistered(b.name)) << b.name;
        const std::shared_ptr<CWidget> first = fabric->createWidget(b.name);
        const std::shared_ptr<CWidget> second = fabric->createWidget(b.name);
        ASSERT_TRUE(first && second) << b.name;
        EXPECT_EQ(widgetType(*first), b.type) << b.name;
        EXPECT_EQ(widgetType(*second), b.type) << b.name;
        EXPECT_NE(first, second) << b.name;
        // init() has run: the child list knows its owner.
        EXPECT_EQ(first->children().owner(), first) << b.name;
        EXPECT_EQ(second->children().owner(), second) << b.name;
        // Only the factory's copy and ours hold the new widget: nothing is cached.
        EXPECT_EQ(first.use_count(), 1) << b.name;
    }
}

TEST(BuiltInWidgetTypes, RegisteringTwiceKeepsTheFirstFactories)
{
    CWidget::registerInFabric();
    CWidget::registerInFabric();
    CWindowManager::registerAllWidgets();
    CGuiClassFabric* fabric = CGuiClassFabric::instance();
    bool strangerCalled = false;
    const CGuiClassFabric::Factory stranger = [&strangerCalled] {
        strangerCalled = true;
        return std::shared_ptr<CWidget>();
    };
    for (const BuiltIn& b : kBuiltIns) {
        EXPECT_FALSE(fabric->registerNewWidgetClass(b.name, stranger)) << b.name;
        const std::shared_ptr<CWidget> made = fabric->createWidget(b.name);
        ASSERT_TRUE(made) << b.name;
        EXPECT_EQ(widgetType(*made), b.type) << b.name;
    }
    EXPECT_FALSE(strangerCalled);
}

TEST(BuiltInWidgetTypes, NamesAreCaseSensitive)
{
    CWidget::registerInFabric();
    CGuiClassFabric* fabric = CGuiClassFabric::instance();
    for (const BuiltIn& b : kBuiltIns) {
        for (const std::string& other : {lower(b.name), upper(b.name), std::string(b.name) + " "}) {
            EXPECT_FALSE(fabric->isRegistered(other.c_str())) << other;
            EXPECT_EQ(fabric->createWidget(other.c_str()), nullptr) << other;
        }
    }
}

TEST(BuiltInWidgetTypes, EveryTypeHasAGuiXmlFuzzSeedThatMakesIt)
{
    // The GUI XML fuzz target starts from its seeds: a type without one leaves its reader of
    // elements unreached.
    CWindowManager::registerAllWidgets();
    // The fuzz target registers the progress dialog as well.
    CProgressDialog::registerInFabric();
    const std::filesystem::path corpus = std::filesystem::path(testpaths::sourceDir()) / "fuzz/corpus/guixml";
    std::vector<std::string> seeds;
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        std::ifstream file(entry.path(), std::ios::binary);
        std::ostringstream text;
        text << file.rdbuf();
        seeds.push_back(text.str());
    }
    // The types the loader knows by itself and the dialog (other tests register more).
    const char* const builtIns[] = {"CWidget",   "CLabel",      "CButton",     "CProgressBar",   "CSlider",
                                    "CSwitch",   "CScrollBar",  "CScrollArea", "CTableView",     "CSpinBox",
                                    "CSplitter", "CImageView",  "CPeakIndicator", "CProgressRound",
                                    "CProgressDialog"};
    for (const char* builtIn : builtIns) {
        const CString name(builtIn);
        ASSERT_TRUE(CGuiClassFabric::instance()->isRegistered(name)) << builtIn;
        const std::string root = "<widget type=\"" + name.toStdString() + "\"";
        bool made = false;
        for (const std::string& seed : seeds) {
            if (seed.find(root) == std::string::npos)
                continue;
            CByteArray bytes;
            bytes.append(seed.data(), seed.size());
            CMemoryDevice device(&bytes);
            const std::shared_ptr<CWidget> widget = CGuiCreator::createWidgetFromIODevice(device, nullptr, "seed.xml");
            const std::shared_ptr<CWidget> sample = CGuiClassFabric::instance()->createWidget(name);
            made = made || (widget && sample && widgetType(*widget) == widgetType(*sample));
        }
        EXPECT_TRUE(made) << "no seed of " << name.toStdString() << " loads as one";
    }
}

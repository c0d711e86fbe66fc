// The sources model: one "Sources" group with a tile per data source of the browser.
#include "cpbm_sources.h"

#include "cphotobrowser.h"
#include "sources/cpb_datasourcefile.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// A source that only has a name.
class NamedSource : public CPB_DataSourceAbstract
{
public:
    explicit NamedSource(const char* name) : m_name(name) {}
    CString name() const override { return m_name; }

private:
    CString m_name;
};

TEST(SourcesModel, OneTilePerSourceNumberedFromOne)
{
    auto browser = std::make_shared<CPhotoBrowser>();
    browser->m_dataSources = {std::make_shared<CPB_DataSourceFile>(), std::make_shared<NamedSource>("Camera")};
    auto model = std::make_shared<CPBM_Sources>();
    model->setPhotoBrowser(browser);

    ASSERT_EQ(model->numGroups(), 1u);
    const auto group = model->groupById(CPBM_Sources::kSourcesGroup);
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->name(), CString("Sources"));
    ASSERT_EQ(group->numItems(), 2u);
    EXPECT_EQ(group->itemIdByOrd(0), 1u);
    EXPECT_EQ(group->itemIdByOrd(1), 2u);
    EXPECT_EQ(group->itemById(1)->name, CString("Browse..."));
    EXPECT_EQ(group->itemById(2)->name, CString("Camera"));
    EXPECT_TRUE(model->name().isEmpty());
    EXPECT_FALSE(model->canMoveUp());

    // Again with the same browser: nothing new. A source added since gets its tile; a null
    // source gets none, and its number stays free.
    model->setPhotoBrowser(browser);
    EXPECT_EQ(group->numItems(), 2u);
    browser->m_dataSources.push_back(nullptr);
    browser->m_dataSources.push_back(std::make_shared<NamedSource>("Later"));
    model->initData();
    EXPECT_EQ(group->numItems(), 3u);
    EXPECT_FALSE(group->itemExist(3));
    EXPECT_EQ(group->itemById(4)->name, CString("Later"));
}

TEST(SourcesModel, EmptyWithoutSourcesOrBrowser)
{
    auto browser = std::make_shared<CPhotoBrowser>();
    auto model = std::make_shared<CPBM_Sources>();
    model->setPhotoBrowser(browser);
    ASSERT_NE(model->groupById(CPBM_Sources::kSourcesGroup), nullptr);
    EXPECT_EQ(model->groupById(CPBM_Sources::kSourcesGroup)->numItems(), 0u);
    EXPECT_EQ(browser->source(0), nullptr);

    auto orphan = std::make_shared<CPBM_Sources>();
    orphan->setPhotoBrowser(nullptr);
    EXPECT_EQ(orphan->numGroups(), 0u);
}

} // namespace

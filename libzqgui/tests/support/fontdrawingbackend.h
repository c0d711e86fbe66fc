#pragma once
// Test helper: the OpenGL 2 backend fixture for drawing text, with the tests' private font
// configuration and the fallback fonts loaded, on a 320 x 64 target; the glyph cache is
// emptied after each test. Tests skip when the fonts or the display are missing.

#include "font/cache/cfontcache.h"
#include "font/database/cfontdatabase.h"
#include "support/fonttestenv.h"
#include "support/ogl2backendfixture.h"

class FontDrawingBackend : public Ogl2Backend
{
protected:
    void SetUp() override
    {
        const std::string why = fonttest::ensureFontEnvironment();
        if (!why.empty())
            GTEST_SKIP() << why;
        Ogl2Backend::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        static const bool specials = [] {
            CFontDatabase::instance()->initSpecialFonts();
            return true;
        }();
        (void)specials;
        resizeTarget(320, 64);
    }
    void TearDown() override
    {
        if (gc)
            gc->fontCache().onResetAllObjects();
        Ogl2Backend::TearDown();
    }
};

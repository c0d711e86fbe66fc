#include "cpb_controllerabstract.h"

#include "view/cpbv_modelrendererabstract.h"

CPB_ControllerAbstract::CPB_ControllerAbstract() = default;

CPB_ControllerAbstract::~CPB_ControllerAbstract() = default;

void CPB_ControllerAbstract::init() {}

std::shared_ptr<CPB_ControllerAbstract> CPB_ControllerAbstract::moveUp() { return nullptr; }

void CPB_ControllerAbstract::onMouseMove(CMouseEvent*, float) {}

void CPB_ControllerAbstract::onMouseClick(CMouseEvent*, float) {}

void CPB_ControllerAbstract::onTap(CTouchEvent*, float) {}

void CPB_ControllerAbstract::onLongTap(CTouchEvent*, float) {}

#include "sources/cpb_ds_item.h"

CPB_DS_Item::CPB_DS_Item() = default;

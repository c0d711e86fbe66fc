#pragma once
// The state of CPB_DataSourceAbstract: the album tree's root, the loader, the write ids and
// the ids given to paths.

#include "sources/cpb_datasourceabstract.h"

#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

class CPB_DataSourceAbstractPrivate
{
public:
    mutable CMutex mutex; // the write ids (and a subclass's open writes)
    mutable std::mutex treeMutex; // the root album and the loader
    std::shared_ptr<CPB_DS_Album> rootAlbum;
    std::shared_ptr<CPB_DS_LoaderAbstract> loader;
    std::shared_ptr<CTickWake> tickWake; // under treeMutex
    uint32_t nextWriteFileId = 0;
    std::vector<uint32_t> freeWriteFileIds;

    std::mutex pathIdsMutex;
    std::unordered_map<std::string, uint32_t> idByPath;
    std::unordered_map<uint32_t, std::string> pathById;
};

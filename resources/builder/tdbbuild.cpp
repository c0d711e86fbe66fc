// Builds a texture database from TGA files listed in a manifest ("name file" per line, in
// database order, files relative to the manifest; a name may hold spaces, a file not), or with --verify checks that a database
// holds exactly those textures with the pixels the files decode to.
//
//   tdbbuild <database> <manifest>
//   tdbbuild --verify <database> <manifest>

#include "texturesystem/ctexturedb.h"

#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using Entry = std::pair<std::string, std::string>;

bool readManifest(const std::string& path, std::vector<Entry>& entries)
{
    std::ifstream in(path);
    if (!in)
        return false;
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
    std::string line;
    while (std::getline(in, line)) {
        // The file is the last word; the name is all before it, and may hold spaces.
        const size_t end = line.find_last_not_of(" \t\r");
        if (end == std::string::npos)
            continue;
        line.erase(end + 1);
        const size_t split = line.find_last_of(" \t");
        const size_t nameEnd = split == std::string::npos ? std::string::npos : line.find_last_not_of(" \t", split);
        const size_t nameStart = line.find_first_not_of(" \t");
        if (split == std::string::npos || nameEnd == std::string::npos || nameStart > nameEnd)
            return false;
        entries.emplace_back(line.substr(nameStart, nameEnd + 1 - nameStart), folder + "/" + line.substr(split + 1));
    }
    return !entries.empty();
}

int build(const std::string& output, const std::vector<Entry>& entries)
{
    auto db = std::make_shared<CTextureDb>();
    if (db->init(CString(output.c_str()), CTextureDb::omCreate) != CTextureDb::tdOk) {
        std::fprintf(stderr, "tdbbuild: cannot create %s\n", output.c_str());
        return 1;
    }
    for (const Entry& entry : entries) {
        const CTextureDb::Errors result = db->addTextureFromFile(CString(entry.second.c_str()), CString(entry.first.c_str()));
        if (result != CTextureDb::tdOk) {
            std::fprintf(stderr, "tdbbuild: %s (%s): error %d\n", entry.first.c_str(), entry.second.c_str(), int(result));
            return 1;
        }
    }
    const CTextureDb::Errors result = db->flush();
    if (result != CTextureDb::tdOk) {
        std::fprintf(stderr, "tdbbuild: writing %s failed: error %d\n", output.c_str(), int(result));
        return 1;
    }
    return 0;
}

int verify(const std::string& database, const std::vector<Entry>& entries)
{
    auto db = std::make_shared<CTextureDb>();
    auto sources = std::make_shared<CTextureDb>();
    if (db->init(CString(database.c_str())) != CTextureDb::tdOk || sources->initVirtual() != CTextureDb::tdOk) {
        std::fprintf(stderr, "tdbbuild: cannot read %s\n", database.c_str());
        return 1;
    }
    int failures = 0;
    if (db->numTextures() != entries.size()) {
        std::fprintf(stderr, "tdbbuild: %zu textures, the manifest lists %zu\n", db->numTextures(), entries.size());
        ++failures;
    }
    for (size_t i = 0; i < entries.size(); ++i) {
        const CString name(entries[i].first.c_str());
        const uint32_t hash = name.hash();
        sources->addTextureFromFile(CString(entries[i].second.c_str()), name);
        const CByteArray expected = sources->textureData(hash);
        const CTextureDb::ImageInfo info = db->textureInfo(hash);
        if (db->textureHashByOrd(i) != hash || expected.isEmpty() || db->textureData(hash) != expected
            || info.bytesPerLine != info.width * 4 || info.numChannels != 4) {
            std::fprintf(stderr, "tdbbuild: %s differs\n", entries[i].first.c_str());
            ++failures;
        }
    }
    if (failures == 0)
        std::printf("tdbbuild: %s holds the %zu textures of the manifest\n", database.c_str(), entries.size());
    return failures == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    const bool checking = argc == 4 && std::string(argv[1]) == "--verify";
    if (argc != 3 && !checking) {
        std::fprintf(stderr, "usage: tdbbuild [--verify] <database> <manifest>\n");
        return 2;
    }
    std::vector<Entry> entries;
    const std::string manifest = argv[checking ? 3 : 2];
    if (!readManifest(manifest, entries)) {
        std::fprintf(stderr, "tdbbuild: cannot read the manifest %s\n", manifest.c_str());
        return 1;
    }
    return checking ? verify(argv[2], entries) : build(argv[1], entries);
}

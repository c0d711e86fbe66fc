#include "utilities/ckeptpictures.h"

#include "core/logger.h"
#include "core/logvisible.h"
#include "utilities/cimagesaver.h"

void CKeptPictures::keep(const ImageData& image, const CString& folder, const CString& name, const CString& extension)
{
    Picture picture{image, folder, name, extension};
    // The camera heard its answer already: a later save must not answer it again.
    picture.image.stored = CCallback<int>();
    Logger() << "void CKeptPictures::keep(const ImageData &, const CString &, const CString &, const CString &)"
             << "keeping" << logVisible(folder + "/" + name + "." + extension) << "until it is saved";
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pictures.push_back(std::move(picture));
}

size_t CKeptPictures::count() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pictures.size();
}

CString CKeptPictures::folder() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pictures.empty() ? CString() : m_pictures.front().folder;
}

size_t CKeptPictures::saveAll(const CString& folder, CString* reason)
{
    std::vector<Picture> pictures;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        pictures.swap(m_pictures);
    }
    std::vector<Picture> left;
    for (Picture& picture : pictures) {
        // In another folder the picture keeps its own file name, not the stack's folders.
        CString name = picture.name;
        if (!folder.isEmpty()) {
            const std::string whole = name.toStdString();
            const size_t slash = whole.rfind('/');
            name = CString(slash == std::string::npos ? whole : whole.substr(slash + 1));
        }
        const CString target = folder.isEmpty() ? picture.folder : folder;
        CString saved;
        if (CImageSaver::saveImageInFolder(picture.image, target, name, picture.extension, &saved) == 0) {
            Logger() << "size_t CKeptPictures::saveAll(const CString &, CString *)" << "saved the kept picture as"
                     << logVisible(saved);
            continue;
        }
        if (reason && left.empty())
            *reason = CImageSaver::lastFailureText();
        left.push_back(std::move(picture));
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    // Pictures kept while these were being saved come after them.
    left.insert(left.end(), std::make_move_iterator(m_pictures.begin()), std::make_move_iterator(m_pictures.end()));
    m_pictures.swap(left);
    return m_pictures.size();
}

void CKeptPictures::discardAll()
{
    std::vector<Picture> pictures;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        pictures.swap(m_pictures);
    }
    Logger() << "void CKeptPictures::discardAll()" << "the user discarded" << pictures.size() << "kept pictures";
}

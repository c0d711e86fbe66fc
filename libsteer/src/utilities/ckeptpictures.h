#pragma once
// The pictures the image saver could not store (a full disk, a folder gone, no permission):
// their bytes stay here, in memory or in the download's temporary file, until the user saves
// them again or in another folder, or discards them.

#include "callback/callback.h"
#include "imagedata.h"
#include "text/cstring.h"

#include <cstddef>
#include <mutex>
#include <vector>

class CKeptPictures
{
public:
    void keep(const ImageData& image, const CString& folder, const CString& name, const CString& extension);
    size_t count() const;
    // The folder the oldest kept picture was to be stored in; empty when none is kept.
    CString folder() const;
    // Stores the kept pictures the safe way (never replacing a file), in `folder`, or each in
    // the folder it was to be stored in when `folder` is empty; those stored are let go.
    // Returns how many are still kept; `reason` then says why the first of them failed.
    size_t saveAll(const CString& folder, CString* reason = nullptr);
    void discardAll();

    // Emitted with the text for the user whenever a picture is kept, on the saving thread.
    CSignal<CString> signalKept;

private:
    struct Picture
    {
        ImageData image;
        CString folder;
        // Relative to the folder, without the extension.
        CString name;
        CString extension;
    };

    mutable std::mutex m_mutex;
    std::vector<Picture> m_pictures;
};

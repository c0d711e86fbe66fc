#pragma once
// The pictures the image saver could not store (a full disk, a folder gone, no permission).
// Each is written at once to a kept-pictures folder of the user's own, with a small record
// of where it was meant to go, so that it outlives the program: a later start finds it
// again. It stays there until the user saves it again or in another folder, or discards it.
//
// Two copies of the program may run at once for one user (two displays) and share these
// folders. A copy holds the pictures it offers under a lock: each copy keeps its pictures in
// a session folder of its own, and holds a lock on every folder whose pictures it offers (its
// own session, the sessions of copies that ended, the kept folder itself for loose
// pictures). A lock dies with its process, so the pictures of a copy that was killed are
// offered again at the next start, and never by two copies at once.

#include "callback/callback.h"
#include "imagedata.h"
#include "text/cstring.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

class CKeptPictures
{
public:
    // Pictures are written to the first of `folders` that lies on another file system than
    // the folder they were meant for (the one that failed is likely full or gone), else to
    // the first; load() reads them all.
    explicit CKeptPictures(std::vector<CString> folders = defaultFolders());
    // Lets the locks go; its session folders go too when nothing is left in them.
    ~CKeptPictures();
    CKeptPictures(const CKeptPictures&) = delete;
    CKeptPictures& operator=(const CKeptPictures&) = delete;

    // The user's data folder's and cache folder's "Kept pictures" (XDG_DATA_HOME and
    // XDG_CACHE_HOME, or their defaults below HOME).
    static std::vector<CString> defaultFolders();
    // The file name ending of the record written beside each kept picture.
    static const char* const kRecordSuffix;

    // Takes in the pictures that earlier runs kept and no running copy holds; a record whose
    // picture is gone or cut short is counted as lost (see takeLost) and removed. A record
    // that is not one of ours, or that names a place a picture may not be saved to, is left
    // alone and never offered. Returns how many are kept now.
    size_t load();

    void keep(const ImageData& image, const CString& folder, const CString& name, const CString& extension);
    size_t count() const;
    // The folder the oldest kept picture was to be stored in; empty when none is kept.
    CString folder() const;

    struct SaveOutcome
    {
        size_t saved = 0;
        // Pictures whose kept bytes were found gone; they are let go and counted once.
        size_t lost = 0;
        // Still kept after the attempt.
        size_t left = 0;
        // Why the first picture still kept failed, or why a saved one's folder could not be
        // flushed, in the user's words; empty when all went well.
        CString reason;
    };
    // Called after each picture with how many were handled and how many were to be.
    using Progress = std::function<void(size_t done, size_t total)>;
    // Stores the kept pictures the safe way (never replacing a file), in `folder`, or each
    // in the folder it was to be stored in when `folder` is empty; those stored are let go.
    // A picture whose file got its name counts as stored even when its folder's flush
    // failed: saving it again would only make a second copy. Safe to call from any thread.
    SaveOutcome saveAll(const CString& folder, const Progress& progress = Progress());
    void discardAll();
    // How many kept pictures were found lost since the last call (by load); each is told once.
    size_t takeLost();

    // Emitted with the text for the user whenever a picture is kept, on the saving thread.
    CSignal<CString> signalKept;

private:
    struct Picture
    {
        CString folder;
        // Relative to the folder, without the extension.
        CString name;
        CString extension;
        // The kept copy on disk and its record; empty when it could not be written and the
        // bytes are held in `image` alone (they then end with the program).
        std::string path;
        std::string record;
        uint64_t size = 0;
        ImageData image;
    };

    // A folder of kept pictures this copy holds the lock of, through its open descriptor.
    struct Held
    {
        std::string path;
        int fd = -1;
        // A copy's session folder (else a kept-pictures folder itself, for loose pictures).
        bool session = false;
        // The session folder this copy keeps its own new pictures in.
        bool own = false;
    };

    // Writes the picture's bytes and record to this copy's session in a kept-pictures
    // folder; false when no folder took them. Called with m_heldMutex held.
    bool writeKept(Picture& picture);
    // The folder for a picture meant for `target`.
    std::vector<std::string> foldersFor(const CString& target) const;
    // This copy's session folder below `root`, made and locked when it has none; empty when
    // none can be made.
    std::string ownSession(const std::string& root);
    // Takes the lock of `folder` when no one holds it; false when another copy holds it,
    // this one holds it already, or it cannot be opened (a session is never a link).
    bool hold(const std::string& folder, bool session);
    // The pictures kept in one folder this copy has just taken the lock of.
    void readFolder(const std::string& folder, std::vector<Picture>& found, size_t& lost) const;
    // Removes and lets go the session folders that hold nothing any more. Called with
    // m_heldMutex held.
    void releaseEmpty();
    static void forget(const Picture& picture);

    std::vector<CString> m_folders;
    // Guards m_held and the session folders' making, use and removal.
    std::mutex m_heldMutex;
    std::vector<Held> m_held;
    mutable std::mutex m_mutex;
    std::vector<Picture> m_pictures;
    size_t m_lost = 0;
};
